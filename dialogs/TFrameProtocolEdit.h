#pragma once
#include <QWidget>

#include <string>

#include "study/TErgoProtocol.h"

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QRadioButton;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class TErgoDatabase;
class TFormProtocolStageEdit;
class TFrameRampConfig;

// Picks a protocol of the protocol library by type and name, shows and edits
// its stages (or its ramp), and saves, creates or deletes protocols. The
// protocol-table dialog and the study-data dialog each hold one.
class TFrameProtocolEdit : public QWidget {
    Q_OBJECT
public:
    TFrameProtocolEdit(TErgoDatabase* database, TFormProtocolStageEdit* stageDialog, QWidget* parent = nullptr);

    // Working copy of the protocol being edited.
    TErgoProtocol protocol;
    QString loadedName;
    bool modified = false;
    int currentType = 2;
    int currentMode = 0;
    bool currentAutoPrint = false;
    std::string speedUnits, inclineUnits, workloadUnits;

    // Set by the dialog that holds the frame: its "patient data changed since
    // the ramp was computed" flag (null when the holder has none).
    bool* rampRecalcPending = nullptr;

    // Reads the working units, selects the type ECG and its first protocol.
    void prepare();
    // The end-of-dialog step: false when the operator cancels or a save is
    // refused; otherwise writes "protocol/name" and "protocol/type".
    bool confirmProtocol();
    // Drops the changes and loads the selected protocol again.
    void revert();
    // Stage order rule: rest stage(s), exercise stage(s) (maybe none), then
    // recovery stage(s); one rest stage alone only for ECG and generic.
    bool isValidProtocol() const;

    QComboBox* typeList() const { return cbTypeList; }
    QComboBox* protocolList() const { return cbProtocolList; }
    QString selectedProtocolText() const;

    // Handlers (public so that the holder may run them as the Part's
    // dialog does).
    void cbTypeListChange();
    void cbProtocolListChange();
    void ActionSaveProtocolExecute();
    void ActionNewProtocolExecute();
    void ActionDeleteProtocolExecute();
    void ActionAddStageExecute();
    void ActionEditStageExecute();
    void ActionDeleteStageExecute();
    void rgProtocolModeClick(int mode);
    void cbAutoPrintClick(bool checked);

    void retranslate();

    // The ramp calculator of the ramp page: resets its values from the
    // patient's data, and turns them into the protocol's stages (false, with
    // a message, when its values give no ramp).
    void resetRampFromPatient();
    bool buildRampStages();
    TFrameRampConfig* rampFrame() const { return FrameRampConfig1; }

signals:
    // After the frame's own handling of a type or protocol choice.
    void typeChanged();
    void protocolChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Asks whether to save unsaved changes: false when the operation is to
    // be abandoned.
    bool askSaveChanges();
    void fillProtocolList();
    void fillStageList();
    void showWorkingProtocol();
    void updateStageActionCaptions();
    void updateActions();
    void selectProtocolItem(const QString& name);
    void runStageDialog(int row, bool adding);
    int selectedRow() const;

    TErgoDatabase* database;
    TFormProtocolStageEdit* stageDialog;

    QLabel* lbType;
    QComboBox* cbTypeList;
    QLabel* lbProtocol;
    QComboBox* cbProtocolList;
    QGroupBox* gbName;
    QLineEdit* edProtocolName;
    QGroupBox* rgProtocolModeBox;
    QButtonGroup* rgProtocolMode;
    QRadioButton* rbStages;
    QRadioButton* rbRamp;
    QCheckBox* cbAutoPrint;
    QAction* ActionNewProtocol;
    QAction* ActionDeleteProtocol;
    QAction* ActionSaveProtocol;
    QAction* ActionAddStage;
    QAction* ActionEditStage;
    QAction* ActionDeleteStage;
    QToolButton* btNewProtocol;
    QToolButton* btDeleteProtocol;
    QToolButton* btSaveProtocol;
    QToolButton* btAddStage;
    QToolButton* btEditStage;
    QToolButton* btDeleteStage;
    QStackedWidget* PageControl1;
    QWidget* tsStages;
    QWidget* tsRamp;
    TFrameRampConfig* FrameRampConfig1;
    QTreeWidget* lvStages;
    QMenu* stageMenu;
};
