#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include "MainFormTestSupport.h"
#include "app/TAboutBox.h"
#include "dialogs/TFormPreStudyDialog.h"
#include "dialogs/TFormScreenRes.h"

namespace {

// Pictures of the program's windows for a person to look at, in Spanish and
// English: build/app-pictures/.
class ScreenshotTest : public AppTest {
protected:
    static QString folder()
    {
        const QString path = QStringLiteral(ECG_BINARY_DIR "/app-pictures");
        QDir().mkpath(path);
        return path;
    }
    static void save(QWidget& window, const QString& name)
    {
        QApplication::processEvents();
        const QImage picture = window.grab().toImage();
        ASSERT_FALSE(picture.isNull());
        ASSERT_TRUE(picture.save(folder() + "/" + name));
    }
};

TEST_F(ScreenshotTest, MainWindowWithItsStartPageAndTheSmallWindows)
{
    for (const char* language : {"es", "en"}) {
        CatalogueTranslator::setProgramLanguage(language);
        TMainForm form;
        form.resize(1280, 800);
        form.show();
        QTest::qWait(50);
        save(form, QString("main-window-%1.png").arg(language));

        TAboutBox about;
        about.show();
        save(about, QString("about-box-%1.png").arg(language));
        TFormScreenRes warning(nullptr, QSize(1024, 576));
        warning.show();
        save(warning, QString("screen-resolution-%1.png").arg(language));
        TFormPreStudyDialog preStudy;
        preStudy.setDevices({"KORIN ECG 0012", "KORIN ECG 0047"});
        preStudy.show();
        save(preStudy, QString("pre-study-%1.png").arg(language));
    }
}

} // namespace
