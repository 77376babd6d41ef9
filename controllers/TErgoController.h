#pragma once

// A treadmill or cycle ergometer driven over a serial port during a stress
// test. The program obtains controllers from createController and hands them
// back to freeController; every operation blocks on the caller's thread while
// it talks to the device and reports only success or failure.
class TErgoController {
public:
    virtual ~TErgoController();

    // Is the device there and of the expected kind.
    virtual bool check() = 0;
    // Starts the belt or the ergometer.
    virtual bool start() = 0;
    virtual bool stop() = 0;
    // Called after a group of setParam calls.
    virtual bool apply() = 0;
    // "speed" in km/h, "incline" in %, "workload" in watts.
    virtual bool setParam(const char* name, double value) = 0;

    // Builds the controller named by id (case-insensitive) on the port, with
    // its type and model; throws a text when the id is unknown, the port cannot
    // be set up or the device does not answer.
    static TErgoController* createController(const char* id, const char* port);
    // Deletes a controller obtained from createController; null is ignored.
    static void freeController(TErgoController* controller);
    // A parameter's value from its default unit (km/h, %, watts) into unit.
    static double convertFromDefaultUnits(const char* parameter, double value, const char* unit);

    // 0 treadmill, 1 cycle ergometer.
    int getType() const;
    void setType(int value);
    void setModel(int value);

    // Null-terminated; each entry is the id, a slash and the operator's label.
    static const char* const controllerNames[];
    static const char* const controllerPorts[];

protected:
    TErgoController() = default;
    int getModel() const { return model; }

private:
    int type = 0;
    int model = 0;
};
