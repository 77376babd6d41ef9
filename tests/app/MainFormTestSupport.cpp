#include "MainFormTestSupport.h"

#include <QCloseEvent>

#include "study/TVclErgoDatabase.h"

// The application object comes from ApplicationEnvironment.cpp.

void FakeStudyWindow::closeEvent(QCloseEvent* event)
{
    if (refuseClose) {
        event->ignore();
        return;
    }
    closedWhileDatabaseOpen = ergoDatabase != nullptr;
    event->accept();
}

AppTest::AppTest()
{
    env.set("XDG_RUNTIME_DIR", env.root());
    env.set("XDG_CACHE_HOME", env.root() / "cache");
    env.set("LANGUAGE", std::filesystem::path("es"));
    std::filesystem::create_directories(traceFolder());
    Traza::getInstance()->setPath(traceFolder().string() + "/");
    MessageCatalogue::instance().setLocaleFolder(ECG_BINARY_DIR "/locale");
    CatalogueTranslator::install();
    CatalogueTranslator::setProgramLanguage("es");
    TMainForm::screenSize = [] { return QSize(1280, 800); };
    TMainForm::makePortFinder = [] {
        return new BluetoothDeviceListMaker(std::make_unique<FixedPortEnumerator>(std::vector<SerialPortEntry>{}),
                                            [](const std::string&) { return true; });
    };
}

AppTest::~AppTest()
{
    dropPendingModalActs();
    CatalogueTranslator::setProgramLanguage("es");
}

std::string AppTest::traceText() const
{
    std::string text;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(traceFolder(), ec)) {
        std::ifstream in(entry.path());
        std::stringstream content;
        content << in.rdbuf();
        text += content.str();
    }
    return text;
}
