#pragma once
#include <QColor>
#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "study/TErgoDatabase.h"

class QComboBox;
class QListWidget;
class QPushButton;
class QTabWidget;
class QToolButton;
class TLinearEcgDisplay;
class TRawFileBeatClassification;
class TRawFileBeatList;
class TVclErgoDatabase;
struct EcgColorData;
template <typename T>
class TRawFileSignal;

// "Colores de latidos según tipo": chooses, edits, copies, renames and
// deletes the named colour groups the ECG displays are drawn with, and shows
// the effect on two strips of a demonstration recording. Colours are edited
// in the database's groups in place; OK and "Aplicar" write every group and
// name the shown one in "colorGroup/name".
class TFormColorCodeConfig : public QDialog {
    Q_OBJECT
public:
    // demoFolder holds "DemoColores/demoColores.ecg", ".beats" and ".class";
    // without them the previews stay empty.
    TFormColorCodeConfig(QWidget* parent, TVclErgoDatabase* database, const QString& demoFolder);
    ~TFormColorCodeConfig() override;

    // How the demonstration recording is read: 13 channels at 250 samples
    // per second, 12 bits over -15 to +15 mV.
    static TErgoDatabase::StudyData demoRecordData();

    void cbGroupNameChange();
    void btChangeColorClick();
    void btOKClick();
    void sbColorListEditClick(QToolButton* pressed);
    void sbColorListClClick(bool confirm);
    void SpeedButton3Click();

    // The colour chooser (tests replace it): an invalid colour is a cancel.
    std::function<QColor(QWidget* parent, const QColor& start)> chooseColor;

    static QColor toQColor(int value);
    static int fromQColor(const QColor& color);

    EcgColorData* currentGroup = nullptr;

    QComboBox* cbGroupName = nullptr;
    QToolButton* sbColorListAdd = nullptr;
    QToolButton* sbColorListEdit = nullptr;
    QToolButton* sbColorListOk = nullptr;
    QToolButton* sbColorListCl = nullptr;
    QToolButton* SpeedButton3 = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QListWidget* listColorsMonitor = nullptr;
    QListWidget* listColorsBase = nullptr;
    QListWidget* listColorsPoint = nullptr;
    QListWidget* listColorsClass = nullptr;
    QPushButton* btChangeColor = nullptr;
    TLinearEcgDisplay* ecgMonitor = nullptr;
    TLinearEcgDisplay* ecgDisplay = nullptr;
    QPushButton* btOK = nullptr;
    QPushButton* btApply = nullptr;
    QPushButton* btCancel = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void openDemo();
    void fillList(QListWidget* list, const std::vector<std::string>& lines);
    void applyToPreview(TLinearEcgDisplay* display, const std::vector<std::string>& lines);
    void setNaming(bool on, QToolButton* pressed);

    TVclErgoDatabase* database;
    QString demoFolder;
    int rememberedIndex = -1;
    QString rememberedName;
    QList<QWidget*> lockedWhileNaming;
    std::vector<std::unique_ptr<TRawFileSignal<short>>> signals_;
    std::vector<std::unique_ptr<TRawFileBeatList>> beatLists;
    std::unique_ptr<TRawFileBeatClassification> classification;
};
