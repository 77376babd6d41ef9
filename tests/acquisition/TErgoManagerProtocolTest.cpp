/*
 * Drives TErgoManager through whole protocols and checks what it writes into the study and what it
 * sends to a controller. Each test builds a study through EngineFixture and an engine over a
 * FakeSource. It calls start(true) before startProtocol (the first test shows that startProtocol
 * throws otherwise), feeds samples with feed or feedPasses, and closes with endProtocol and reset.
 * Controller commands run away from the test thread, so tests call waitForController (or
 * pumpUntil) before reading a controller's log. LoggingController and its blocking subclass record
 * those commands under a mutex.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "EngineTestSupport.h"
#include "analysis/TTrend.h"
#include "analysis/TValue.h"
#include "analysis/TValueArray.h"
#include "controllers/ControllerTiming.h"
#include "controllers/DevicePeer.h"
#include "controllers/TErgoController.h"
#include "platform/TextError.h"
#include "study/TErgoEvent.h"
#include "study/TErgoEventList.h"
#include "study/TErgoResultSet.h"

namespace {

// A controller that writes down every command, on whatever thread it runs,
// and refuses the parameter named in `refuse`.
class LoggingController : public TErgoController {
public:
    // check, start, stop and apply are logged and always report success; setParam is the only
    // command that can fail.
    bool check() override { return note("check"); }
    bool start() override { return note("start"); }
    bool stop() override { return note("stop"); }
    bool apply() override { return note("apply"); }
    // Logs "name value" with %g, so 2.7 appears as "2.7" and 0 as "0", matching the expected call
    // lists; returns false only when the name equals `refuse`.
    bool setParam(const char* name, double value) override
    {
        // snprintf cuts anything longer than 63 characters, which the short parameter names here
        // never reach.
        char text[64];
        std::snprintf(text, sizeof text, "%s %g", name, value);
        note(text);
        return refuse != name;
    }

    // Returns a copy taken under the lock, so the test can compare it while the engine's
    // controller thread may still append.
    std::vector<std::string> log()
    {
        std::lock_guard guard(mutex);
        return calls;
    }
    void clear()
    {
        std::lock_guard guard(mutex);
        calls.clear();
    }

    // Name of the parameter whose setParam reports failure;
    // ARefusedCommandDropsTheControllerWithOneMessage sets it to "workload".
    std::string refuse;

private:
    // Every logging path passes through here; the mutex serialises the controller thread's appends
    // against log() and clear() on the test thread.
    bool note(const std::string& call)
    {
        std::lock_guard guard(mutex);
        calls.push_back(call);
        return true;
    }
    std::mutex mutex;
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

// Appends after the last stage and always sets speed, incline and workload, zero when not given,
// so each stage carries all three parameters whatever the protocol type.
TErgoProtocolStage& addStage(TErgoProtocol& p, StagePhase phase, double seconds, double speed = 0.0,
                             double incline = 0.0, double workload = 0.0)
{
    TErgoProtocolStage& s = p.insertStage(p.getStageCount());
    s.setPhase(phase);
    s.setDuration(seconds);
    s.setParameter("speed", speed, "km/h");
    s.setParameter("incline", incline, "%");
    s.setParameter("workload", workload, "watts");
    return s;
}

// Rest, two exercise stages and an idle recovery.
TErgoProtocol treadmillProtocol(ProtocolMode mode = ProtocolMode::STAGE)
{
    // Stage indices matter to the tests: 0 rest, 1 exercise at 2.7 km/h and 10 %, 2 exercise at
    // 4.0 km/h and 12 %, 3 recovery, each 180 s.
    TErgoProtocol p;
    p.setType(ProtocolType::TREADMILL);
    p.setMode(mode);
    p.setName("Bruce");
    addStage(p, StagePhase::REST, 180.0);
    addStage(p, StagePhase::EXERCISE, 180.0, 2.7, 10.0);
    addStage(p, StagePhase::EXERCISE, 180.0, 4.0, 12.0);
    addStage(p, StagePhase::RECOVERY, 180.0);
    return p;
}

// The dynamic_cast gives a null pointer when the named result is of another type.
template <typename T>
T* result(TErgoStudy* study, const std::string& name)
{
    return dynamic_cast<T*>(study->getResultSet()->getResult(name));
}

// Sample generator for feed and feedPasses: zero on every channel and at every index.
short flat(int, int) { return 0; }

class EngineProtocol : public EngineFixture {};

} // namespace

TEST_F(EngineProtocol, StartingNeedsQRSProcessing)
{
    createStudy();
    FakeSource source;
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    // Taken before the failing call, to show that a refused start leaves the study's date
    // untouched.
    const std::string before = study->getRecordingDateTime();
    try {
        engine.startProtocol("20261214100000");
        FAIL();
    } catch (const TextError& e) {
        EXPECT_STREQ(e.what(), "TErgoManager::startProtocol : QRSProcessing not enabled");
    }
    EXPECT_FALSE(engine.isRecording());
    EXPECT_EQ(study->getRecordingDateTime(), before);
}

TEST_F(EngineProtocol, StartCopiesTheDateAndTheProtocolAndAsksForAPressure)
{
    createStudy(800, ProtocolType::TREADMILL);
    FakeSource source;
    TErgoProtocol protocol = treadmillProtocol(ProtocolMode::RAMP);
    TErgoManager engine(&source, study, &protocol, nullptr);
    RecordingObserver observer;
    engine.addObserver(&observer);
    engine.start(true);
    // A longer text than the 16-byte field: cut so that the zero still fits.
    engine.startProtocol("20261214100000123456");
    EXPECT_STREQ(study->getRecordingDateTime(), "202612141000001");
    EXPECT_EQ(study->getProtocol()->getType(), ProtocolType::TREADMILL);
    EXPECT_EQ(study->getProtocol()->getMode(), ProtocolMode::RAMP);
    EXPECT_EQ(study->getProtocol()->getName(), "Bruce");
    // The copy has the protocol's type, mode and name but no stages; stages are added to the study
    // as each one ends.
    EXPECT_EQ(study->getProtocol()->getStageCount(), 0);
    EXPECT_TRUE(engine.isRecording());
    EXPECT_TRUE(engine.isBloodPressurePending());
    EXPECT_EQ(observer.events, Calls({"start"}));
    engine.endProtocol();
    EXPECT_TRUE(engine.reset());
}

TEST_F(EngineProtocol, AStageEndsByTimeWithItsResultsAverageAndEvent)
{
    createStudy(800, ProtocolType::TREADMILL);
    FakeSource source;
    TErgoProtocol protocol = treadmillProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    RecordingObserver observer;
    engine.addObserver(&observer);
    engine.start(true);
    engine.startProtocol("20261214100000");
    // 143920 samples at 800 Hz are 179.9 s, just short of the 180 s rest stage, so the stage must
    // still be 0.
    feedPasses(engine, 143920, flat);  // 179.9 s
    EXPECT_EQ(engine.getCurrentStageIndex(), 0);
    feed(engine, 400, flat);           // 180.4 s in one pass
    ASSERT_EQ(engine.getCurrentStageIndex(), 1);
    // The stage changes inside the 400-sample pass: the rest stage is recorded as 180.4 s long and
    // the new stage has already run 0.4 s.
    EXPECT_NEAR(engine.getStageElapsed(), 0.4, 1e-9);
    EXPECT_EQ(engine.getPhaseElapsed(), 0);

    TErgoProtocol* recorded = study->getProtocol();
    ASSERT_EQ(recorded->getStageCount(), 1);
    EXPECT_DOUBLE_EQ(recorded->getStage(0).getDuration(), 180.4);
    EXPECT_EQ(recorded->getStage(0).getPhase(), StagePhase::REST);
    ASSERT_EQ(study->getEventList()->getCount(), 1);
    TErgoEvent* event = study->getEventList()->getEvent(0);
    // The end-of-stage event sits 11 s before the stage's end (180.4 - 11 = 169.4) and spans 7 s.
    EXPECT_DOUBLE_EQ(event->getPosition(), 169.4);
    EXPECT_DOUBLE_EQ(event->getDuration(), 7.0);
    EXPECT_FALSE(event->getShowReport());
    EXPECT_EQ(event->getDescription(), "Fin de etapa 1º Reposo");
    EXPECT_EQ(result<TValueArray>(study, "METS_PER_STAGE")->getCount(), 1);
    // A rest stage counts as 1 MET.
    EXPECT_DOUBLE_EQ(result<TValueArray>(study, "METS_PER_STAGE")->getValue(0), 1.0);
    EXPECT_EQ(result<TValueArray>(study, "STLEVEL_PER_STAGE(12)")->getCount(), 1);
    EXPECT_EQ(result<TValueArray>(study, "STSLOPE_PER_STAGE(0)")->getCount(), 1);
    // One averaged beat of every lead: 0.8 s.
    EXPECT_EQ(study->getAverages()->getSampleCount(), 640);
    EXPECT_EQ(observer.events, Calls({"start", "stage"}));
    EXPECT_TRUE(engine.isBloodPressurePending());
    engine.endProtocol();
    EXPECT_TRUE(engine.reset());
}

TEST_F(EngineProtocol, StageEventsCountThePhasesAndTheLastStageDoesNotMove)
{
    struct Case {
        ProtocolMode mode;
        bool printSecondExercise;
        Calls descriptions;
    };
    // STAGE mode marks every stage end with an ordinal per phase; RAMP mode only the stage flagged
    // for printing.
    const Case cases[] = {
        {ProtocolMode::STAGE, false,
         {"Fin de etapa 1º Reposo", "Fin de etapa 1º Esfuerzo", "Fin de etapa 2º Esfuerzo",
          "Fin de etapa 1º Recuperación"}},
        // A ramp marks only the stages to be printed, with the phase alone.
        {ProtocolMode::RAMP, true, {"Esfuerzo"}},
    };
    for (const Case& c : cases) {
        createStudy(800, ProtocolType::TREADMILL);
        FakeSource source;
        TErgoProtocol protocol = treadmillProtocol(c.mode);
        // Index 2 is the second exercise stage; only the RAMP case flags it.
        protocol.getStage(2).setPrintStage(c.printSecondExercise);
        {
            TErgoManager engine(&source, study, &protocol, nullptr);
            engine.start(true);
            engine.startProtocol("20261214100000");
            // One second and a nextStage per step walk from rest to recovery, recording three
            // stages.
            for (int k = 0; k < 3; ++k) {
                feed(engine, 800, flat);
                engine.nextStage();
            }
            EXPECT_EQ(engine.getCurrentStageIndex(), 3);
            // The last stage: nothing recorded, no event.
            const int events = study->getEventList()->getCount();
            // nextStage on the last stage neither records a stage nor adds an event; endProtocol
            // then records the fourth.
            engine.nextStage();
            EXPECT_EQ(study->getProtocol()->getStageCount(), 3);
            EXPECT_EQ(study->getEventList()->getCount(), events);
            engine.endProtocol();
            EXPECT_EQ(study->getProtocol()->getStageCount(), 4);
            EXPECT_TRUE(engine.reset());
        }
        Calls descriptions;
        for (int i = 0; i < study->getEventList()->getCount(); ++i)
            descriptions.push_back(study->getEventList()->getEvent(i)->getDescription());
        EXPECT_EQ(descriptions, c.descriptions);
        // Closing and clearing the study lets the next case's createStudy start from an empty one.
        db->closeStudy(study);
        study = nullptr;
    }
}

TEST_F(EngineProtocol, RecoveryJumpsToTheFirstRecoveryStageAhead)
{
    createStudy(800, ProtocolType::TREADMILL);
    FakeSource source;
    TErgoProtocol protocol = treadmillProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    engine.start(true);
    engine.startProtocol("20261214100000");
    feed(engine, 1600, flat);
    // From stage 0 the engine jumps to index 3, the first RECOVERY stage, recording only the stage
    // it left.
    engine.startRecovery();
    EXPECT_EQ(engine.getCurrentStageIndex(), 3);
    EXPECT_EQ(engine.getCurrentStage()->getPhase(), StagePhase::RECOVERY);
    EXPECT_EQ(study->getProtocol()->getStageCount(), 1);
    // On the last stage, a recovery changes nothing.
    engine.startRecovery();
    EXPECT_EQ(study->getProtocol()->getStageCount(), 1);
    engine.endProtocol();
    EXPECT_TRUE(engine.reset());
}

TEST_F(EngineProtocol, BloodPressuresFillTheArraysAndTrends)
{
    createStudy();
    FakeSource source;
    TErgoProtocol protocol = restingProtocol();
    TErgoManager engine(&source, study, &protocol, nullptr);
    engine.addBloodPressure(120, 80, 1.0);  // not recording: ignored
    EXPECT_EQ(result<TValueArray>(study, "SYS_BP_PER_STAGE")->getCount(), 0);
    engine.start(true);
    engine.startProtocol("20261214100000");
    feed(engine, 1600, flat);
    TBeat beat(0, engine.getQRSSignal());
    beat.time = 1.2;
    beat.duration = 0.8;
    beat.setValue(TBeat::HeartRate, 70.0);
    beat.setValid(true);
    // A valid beat fed straight to onBeat sets the smoothed heart rate to 70, which the pressure
    // rows then carry as BPM.
    engine.onBeat(nullptr, beat);
    ASSERT_DOUBLE_EQ(engine.getSmoothedHeartRate(), 70.0);
    // The double product is systolic times rate: 120 * 70 = 8400.
    engine.addBloodPressure(120, 80, 1.5);
    // With systolic 0 the double product is 0 too; the SYS and DP trends get no point for it, the
    // DIA trend gets one at the current time, 1600 / 800 = 2.0 s.
    engine.addBloodPressureNow(0, 75);
    const Calls names = {"SYS_BP_PER_STAGE", "DIA_BP_PER_STAGE", "DP_PER_STAGE", "BPM_PER_STAGE"};
    const double rows[2][4] = {{120, 80, 8400, 70}, {0, 75, 0, 70}};
    for (size_t n = 0; n < names.size(); ++n) {
        auto* array = result<TValueArray>(study, names[n]);
        ASSERT_EQ(array->getCount(), 2) << names[n];
        for (unsigned r = 0; r < 2; ++r)
            EXPECT_DOUBLE_EQ(array->getValue(r), rows[r][n]) << names[n] << r;
    }
    EXPECT_EQ(result<TTrend>(study, "SYS_BP_TREND")->getCount(), 1);
    EXPECT_EQ(result<TTrend>(study, "DIA_BP_TREND")->getCount(), 2);
    EXPECT_DOUBLE_EQ(result<TTrend>(study, "DIA_BP_TREND")->getX(1), 2.0);
    EXPECT_EQ(result<TTrend>(study, "DP_TREND")->getCount(), 1);
    engine.endProtocol();
    // endProtocol fills the maxima from the per-stage arrays.
    EXPECT_DOUBLE_EQ(result<TValue>(study, "MAX_SYS_BP")->getValue(), 120.0);
    EXPECT_DOUBLE_EQ(result<TValue>(study, "MAX_DP")->getValue(), 8400.0);
    EXPECT_TRUE(engine.reset());
}

TEST_F(EngineProtocol, EndingTakesTheMaximaAndTheUnitsMeanRate)
{
    struct Case {
        bool pressureFirst;
        double bpm0;
    };
    // Without a pressure entry the unit's mean rate stands for the recording;
    // with one, the rate of its own moment stays.
    for (const Case c : {Case{false, 72.0}, Case{true, 70.0}}) {
        createStudy(800, ProtocolType::TREADMILL);
        FakeSource source;
        TErgoProtocol protocol = treadmillProtocol();
        RecordingObserver observer;
        {
            TErgoManager engine(&source, study, &protocol, nullptr);
            engine.addObserver(&observer);
            engine.start(true);
            engine.startProtocol("20261214100000");
            // Channel 12 carries 72 for 100 samples; with no pressure entry, the first stage's BPM
            // and MAX_BPM come out as that 72.
            feed(engine, 100, [](int ch, int) { return static_cast<short>(ch == 12 ? 72 : 0); });
            if (c.pressureFirst) {
                TBeat beat(0, engine.getQRSSignal());
                beat.time = 0.01;
                beat.duration = 0.8;
                beat.setValue(TBeat::HeartRate, 70.0);
                beat.setValid(true);
                engine.onBeat(nullptr, beat);
                engine.addBloodPressureNow(130, 85);
            }
            feed(engine, 800, flat);
            engine.nextStage();
            feed(engine, 800, flat);
            engine.endProtocol();
            EXPECT_FALSE(engine.isRecording());
            EXPECT_TRUE(engine.reset());
        }
        auto* bpm = result<TValueArray>(study, "BPM_PER_STAGE");
        ASSERT_GE(bpm->getCount(), 1);
        EXPECT_DOUBLE_EQ(bpm->getValue(0), c.bpm0);
        EXPECT_DOUBLE_EQ(result<TValue>(study, "MAX_BPM")->getValue(), c.bpm0);
        // Stage 2 of the protocol: 2.7 km/h at 10 %.
        const double v = 2.7 * 1000.0 / 60.0;
        // v = 45 m/min: 0.1 * 45 + 1.8 * 45 * 0.1 + 3.5 = 16.1, so 4.6 METS and a VO2 of 16.1.
        const double mets = (0.1 * v + 1.8 * v * 0.1 + 3.5) / 3.5;
        EXPECT_NEAR(result<TValue>(study, "MAX_METS")->getValue(), mets, 1e-9);
        EXPECT_NEAR(result<TValue>(study, "MAX_VO2")->getValue(), mets * 3.5, 1e-9);
        EXPECT_EQ(observer.events.back(), "end");
        db->closeStudy(study);
        study = nullptr;
    }
}

TEST_F(EngineProtocol, TheControllerFollowsTheStagesPausesAndStops)
{
    createStudy(800, ProtocolType::TREADMILL);
    FakeSource source;
    TErgoProtocol protocol = treadmillProtocol();
    LoggingController controller;
    TErgoManager engine(&source, study, &protocol, &controller);
    engine.start(true);
    engine.startProtocol("20261214100000");
    // After start, the treadmill gets start, then speed and incline of the rest stage, then apply;
    // workload is not sent.
    engine.waitForController();
    EXPECT_EQ(controller.log(), Calls({"start", "speed 0", "incline 0", "apply"}));
    controller.clear();
    engine.nextStage();
    engine.waitForController();
    EXPECT_EQ(controller.log(), Calls({"speed 2.7", "incline 10", "apply"}));
    controller.clear();
    // A pause stops the belt (a speed of 0 would become some treadmills'
    // lowest speed); resuming starts it and sends the stage again.
    engine.setControllerPaused(true);
    // The second pause asks for nothing more: the log shows a single stop.
    engine.setControllerPaused(true);
    engine.waitForController();
    EXPECT_EQ(controller.log(), Calls({"stop"}));
    controller.clear();
    engine.setControllerPaused(false);
    engine.waitForController();
    EXPECT_EQ(controller.log(), Calls({"start", "speed 2.7", "incline 10", "apply"}));
    controller.clear();
    // Into an idle recovery: the stage, then the stop; nothing at the end.
    engine.startRecovery();
    // The end of a protocol already in an idle recovery adds only the stop after the recovery
    // stage's commands.
    engine.endProtocol();
    engine.waitForController();
    EXPECT_EQ(controller.log(), Calls({"speed 0", "incline 0", "apply", "stop"}));
    EXPECT_TRUE(engine.reset());
}

TEST_F(EngineProtocol, ARefusedCommandDropsTheControllerWithOneMessage)
{
    createStudy(800, ProtocolType::ERGOMETER);
    FakeSource source;
    TErgoProtocol protocol;
    protocol.setType(ProtocolType::ERGOMETER);
    addStage(protocol, StagePhase::REST, 60.0);
    addStage(protocol, StagePhase::EXERCISE, 60.0, 0, 0, 100.0);
    addStage(protocol, StagePhase::RECOVERY, 60.0);
    LoggingController controller;
    // The ergometer's first parameter is workload, so its first setParam already fails.
    controller.refuse = "workload";
    RecordingObserver observer;
    TErgoManager engine(&source, study, &protocol, &controller);
    engine.addObserver(&observer);
    engine.start(true);
    engine.startProtocol("20261214100000");
    engine.waitForController();
    // The controller is dropped off the test thread, hence the polling.
    ASSERT_TRUE(pumpUntil([&] { return !engine.hasController(); }));
    EXPECT_EQ(controller.log(), Calls({"start", "workload 0"}));
    engine.nextStage();
    engine.nextStage();
    engine.endProtocol();
    engine.waitForController();
    // Once dropped, the controller gets no further commands for the stage changes or the end, and
    // the operator gets one message.
    EXPECT_EQ(controller.log(), Calls({"start", "workload 0"}));
    EXPECT_EQ(observer.messages,
              Calls({"Error de comunicación con el ergómetro/cinta. Deberá accionarlo en forma manual por el "
                     "resto de la sesión."}));
    EXPECT_TRUE(engine.reset());
}

TEST_F(EngineProtocol, ATreadmillOnItsSerialLineGetsTheStagesBytes)
{
    // The timing is global; it is saved here and restored at the end so later tests keep the
    // normal time-outs.
    const ControllerTiming saved = controllerTiming();
    ControllerTiming fast;
    fast.timeouts = {0, 10, 150, 10, 150};
    fast.retryPause = std::chrono::milliseconds(5);
    setControllerTiming(fast);
    {
        DevicePeer peer(ByteTreadmill{'2', false, {}});
        TErgoController* treadmill = TErgoController::createController("trackmasterTreadmill", peer.path().c_str());
        ASSERT_NE(treadmill, nullptr);
        // Drops whatever createController exchanged, so commands() holds only what the engine
        // sent.
        peer.clear();
        createStudy(800, ProtocolType::TREADMILL);
        FakeSource source;
        TErgoProtocol protocol = treadmillProtocol();
        {
            TErgoManager engine(&source, study, &protocol, treadmill);
            engine.start(true);
            engine.startProtocol("20261214100000");
            feed(engine, 800, flat);
            engine.nextStage();  // 2.7 km/h = 1.68 mph -> "0017", 10 % -> "0100"
            feed(engine, 800, flat);
            engine.startRecovery();
            engine.waitForController();
            EXPECT_TRUE(engine.reset());
        }
        // Kept apart from the digits because a hex escape takes every following hex digit:
        // "\xA30010" would be one escape, not a byte plus "0010".
        const std::string a3 = "\xA3", a4 = "\xA4";
        EXPECT_EQ(peer.commands(), Calls({a3 + "0010", a4 + "0000", "\xA1",          // start
                                          a3 + "0010", a4 + "0000",                  // rest (0 km/h: the lowest speed)
                                          a3 + "0017", a4 + "0100",                  // exercise
                                          a3 + "0010", a4 + "0000", "\xAA", "\xA2"}));  // idle recovery, stop
        TErgoController::freeController(treadmill);
    }
    setControllerTiming(saved);
}

TEST_F(EngineProtocol, LosingTheUnitKeepsTheRecordingAndTellsTheOperator)
{
    createStudy();
    FakeSource source;
    TErgoProtocol protocol = restingProtocol();
    RecordingObserver observer;
    TErgoManager engine(&source, study, &protocol, nullptr);
    engine.addObserver(&observer);
    engine.start(true);
    engine.startProtocol("20261214100000");
    // 4000 samples in passes, each channel with its own ramp, so the study's sample count can be
    // checked after the loss.
    feedPasses(engine, 4000, [](int c, int i) { return static_cast<short>(c + i % 100); });
    // The loss and the error each give the observer one message, in order of arrival.
    engine.onCommunicationLost(nullptr);
    engine.onError(nullptr, "Error: lectura");
    EXPECT_EQ(observer.messages,
              Calls({"Error de comunicación con el dispositivo adquisidor de ECG. La prueba debe ser finalizada.",
                     "Error: lectura"}));
    // The engine keeps its state: the session window ends the test.
    EXPECT_TRUE(engine.isRecording());
    engine.endProtocol();
    // Every sample fed before the loss reaches the study's signal.
    EXPECT_EQ(study->getSignal()->getSampleCount(), 4000);
    EXPECT_TRUE(engine.reset());
}

TEST_F(EngineProtocol, ASilentControllerDoesNotHoldUpTheDataPasses)
{
    // A device that does not answer keeps its command waiting (up to its
    // time-outs); the engine's passes and stage changes go on meanwhile.
    class StuckController : public LoggingController {
    public:
        // Parameter commands block until release; start does not go through here, so before the
        // release the log holds only "start".
        bool setParam(const char* name, double value) override
        {
            std::unique_lock lock(gate);
            released.wait(lock, [this] { return open; });
            return LoggingController::setParam(name, value);
        }
        void release()
        {
            {
                std::lock_guard guard(gate);
                open = true;
            }
            released.notify_all();
        }

    private:
        std::mutex gate;
        std::condition_variable released;
        bool open = false;
    };

    createStudy(800, ProtocolType::TREADMILL);
    FakeSource source;
    TErgoProtocol protocol = treadmillProtocol();
    StuckController controller;
    TErgoManager engine(&source, study, &protocol, &controller);
    // Released before the engine goes, whatever fails: its queue waits for
    // the command under way.
    struct Release {
        StuckController& c;
        ~Release() { c.release(); }
    } release{controller};
    engine.start(true);
    engine.startProtocol("20261214100000");
    // Samples and the stage change go on while the controller thread is stuck in its first
    // setParam.
    feedPasses(engine, 1600, flat);
    engine.nextStage();
    feedPasses(engine, 3200, flat);
    EXPECT_EQ(engine.getCurrentStageIndex(), 1);
    EXPECT_EQ(study->getSignal()->getSampleCount(), 3200);
    EXPECT_EQ(controller.log(), Calls({"start"}));
    controller.release();
    engine.waitForController();
    // After the release the queued commands run in order: the rest stage's, then the first
    // exercise stage's.
    EXPECT_EQ(controller.log(), Calls({"start", "speed 0", "incline 0", "apply", "speed 2.7", "incline 10", "apply"}));
    engine.endProtocol();
    EXPECT_TRUE(engine.reset());
}
