/*
 * Builds and drives the program's main window. createActions turns each row of the action table
 * into a QAction, and every one of them, reference items included, ends in execute when triggered.
 * execute picks the work by the row's kind: a handler plugged in through setActionHandler, a
 * toggle of a view of the active study window, or the window's own work. The central area is a
 * stacked widget that FormPaint switches between the home frame, the MDI area of study windows and
 * a study-in-progress page. updateActions keeps the enabled and checked states in step with the
 * active study window; it runs from a 300 ms timer, when a menu opens and after each command. The
 * constructor builds the actions before the central area and menus that look them up, FormShow
 * makes the Bluetooth finder at the first show, and FormDestroy closes the study windows before
 * deleting the database and the finder.
 */
#include "app/TMainForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

#include "acquisition/BluetoothDeviceListMaker.h"
#include "analysis/TBeatClassification.h"
#include "app/IStudyWindow.h"
#include "app/TAboutBox.h"
#include "app/TFrameConclusionView.h"
#include "app/TFrameHome.h"

#include <QCommandLinkButton>
#include <QPushButton>
#include "dialogs/CatalogueTranslator.h"
#include "dialogs/TFormScreenRes.h"
#include "dialogs/UiSupport.h"
#include "platform/MessageCatalogue.h"
#include "platform/Paths.h"
#include "study/ConfigurationKeys.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"
#include "trace/Traza.h"

// Global pointer to the main window; the destructor resets it only when it still points at this
// instance.
TMainForm* MainForm = nullptr;

// Replaceable source of the screen size that FormShow checks; the default reads the primary screen
// and gives an invalid QSize when there is none.
std::function<QSize()> TMainForm::screenSize = [] {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->size() : QSize();
};

// Replaceable factory for the device list maker, called once in FormShow; FormDestroy deletes
// whatever it returned.
std::function<BluetoothDeviceListMaker*()> TMainForm::makePortFinder = [] { return new BluetoothDeviceListMaker(); };

// How an action behaves when it is executed.
enum class ActionKind {
    Plugged,    // work attached by another window through setActionHandler
    View,       // shows or hides a view of the active study window
    NoHandler,  // has no work at all (disabled, hidden)
    Nothing,    // runs, does nothing
    Own,        // the main window's own work
};

namespace {
// One row of the action table. createActions, retranslateUi, updateActions, execute and
// actionsWithoutWork all read it, and name is both the key of the actions map and the QAction's
// object name.
struct ActionEntry {
    const char* name;
    const char* caption;      // the action's caption (tool buttons)
    const char* menuCaption;  // the menu item's caption where it differs
    const char* shortcut;
    bool shown;
    // retranslateUi splits the translated hint at the first bar into the tooltip and the status
    // tip; a null hint uses the caption for both.
    const char* hint;   // "short|long"
    const char* trace;  // line traced before the work
    ActionKind kind;
    const char* view;  // view name of a view action
    // updateActions enables such an action only while there is an active study window;
    // WindowTileHorizontal1 is the one exception, enabled whenever any study window is open.
    bool studyAction;  // enabled only while a study window is active
    // execute raises the shared busy flag for the whole run of a guarded action and refuses other
    // guarded actions while the flag is up.
    bool guarded;      // refused while another guarded action runs
    bool checkable;
    bool checked;
};
} // namespace

namespace {

using Kind = ActionKind;

// The actions in the order of the action list. Captions, shortcuts, trace
// lines and views are the program's own; the hints are the form's texts.
const ActionEntry actionTable[] = {
    {"FileNew", "&Nuevo estudio", nullptr, "Ctrl+N", true, "Nuevo estudio|Inicia un nuevo estudio de ergometría",
     nullptr, Kind::Plugged, nullptr, false, false, false, false},
    {"FileOpen", "&Abrir estudio", nullptr, "Ctrl+A", true, "Abrir estudio|Abre un estudio guardado", nullptr,
     Kind::Plugged, nullptr, false, false, false, false},
    {"FileClose", "&Cerrar estudio", nullptr, nullptr, true, "Cerrar estudio|Cierra el estudio activo",
     "Click en fMain.Cerra Estudio", Kind::Own, nullptr, true, false, false, false},
    {"FileSaveReport", "&Guardar informe", nullptr, "Ctrl+G", true,
     "Guardar informe|Guarda el informe del estudio activo", nullptr, Kind::Plugged, nullptr, true, false, false,
     false},
    {"FilePrintReport", "&Imprimir informe", nullptr, "Ctrl+I", true,
     "Imprimir informe|Imprime el informe del estudio activo", nullptr, Kind::Plugged, nullptr, true, false, false,
     false},
    {"FileOrganizer", "&Organizador de estudios...", nullptr, "Ctrl+O", true,
     "Organizador de estudios|Borra, exporta e importa estudios guardados", "Click en fMain.Organizador de estudios",
     Kind::Plugged, nullptr, false, false, false, false},
    {"FileCopyAndLoad", "Importar desde Carpeta...", nullptr, nullptr, false, nullptr,
     "Click en fMain.Importar desde carpeta", Kind::Plugged, nullptr, false, false, false, false},
    {"FileExit", "Salir", nullptr, nullptr, true, "Salir|Cierra la aplicación", "Click en fMain.salir", Kind::Own,
     nullptr, false, false, false, false},
    {"StudyData", "Datos del estudio", "Datos del estudio...", "F2", true,
     "Datos del estudio|Modifica los datos del paciente y del estudio activo", "Click en fmain.Datos del estudio",
     Kind::Plugged, nullptr, true, true, false, false},
    {"RiskFactor", "Factores de Riesgo...", nullptr, nullptr, false, nullptr, "Click en fmain.Datos del estudio",
     Kind::Plugged, nullptr, true, true, false, false},
    {"StudyUpdateResults", "Actualizar resultados", nullptr, "F5", false, nullptr, nullptr, Kind::NoHandler,
     nullptr, true, false, false, false},
    {"StudyReprocess", "Reprocesar", nullptr, nullptr, false, nullptr, nullptr, Kind::NoHandler, nullptr, true,
     false, false, false},
    {"ShowECG", "ECG", nullptr, "F3", true, "ECG|Muestra u oculta el trazado de ECG del estudio",
     "Click en fmain.Ver ECG", Kind::View, "ecg", true, true, true, false},
    {"ShowData", "Datos del latido", nullptr, "F4", false, nullptr, nullptr, Kind::Nothing, "data", true, false,
     true, false},
    {"ShowCompressedECG", "ECG comprimido", nullptr, nullptr, false, nullptr, nullptr, Kind::View, "compressedEcg",
     true, false, true, false},
    {"ShowClassification", "Morfologías", nullptr, nullptr, false, nullptr, nullptr, Kind::View, "classification",
     true, false, true, false},
    {"ShowArrhythmia", "Arritmias", nullptr, nullptr, false, nullptr, nullptr, Kind::View, "arrhythmia", true,
     false, true, false},
    {"ShowAverages", "Latidos promediados", nullptr, nullptr, false, nullptr, nullptr, Kind::View, "averages", true,
     false, true, false},
    {"ShowGraphics", "Gráficos", nullptr, nullptr, false, nullptr, nullptr, Kind::View, "graphics", true, false,
     true, false},
    {"ShowTables", "Tablas", nullptr, nullptr, false, nullptr, nullptr, Kind::View, "tables", true, false, true,
     false},
    {"ShowEvents", "Eventos", nullptr, nullptr, false, nullptr, nullptr, Kind::View, "events", true, false, true,
     false},
    {"ShowConclusion", "Conclusiones del estudio", nullptr, nullptr, true,
     "Conclusiones|Muestra u oculta las conclusiones del estudio", "Click en fmain.Conclusiones del estudio",
     Kind::View, "conclusion", true, true, true, false},
    {"ShowReport", "Informe", nullptr, "F9", true, "Informe|Muestra u oculta el informe del estudio",
     "Click en fmain.Informe", Kind::View, "report", true, true, true, false},
    {"ActionNextView", "Vista siguiente", nullptr, "F7", false, nullptr, nullptr, Kind::NoHandler, nullptr, true,
     false, false, false},
    {"ActionPreviousView", "Vista anterior", nullptr, "F8", false, nullptr, nullptr, Kind::NoHandler, nullptr, true,
     false, false, false},
    {"ActionShowToolbar", "Barra de herramientas", nullptr, nullptr, false, nullptr, nullptr, Kind::NoHandler,
     nullptr, false, false, true, true},
    {"WindowTileHorizontal1", "Distribución Horizontal", nullptr, nullptr, true,
     "Distribución horizontal|Distribuye los estudios abiertos uno debajo del otro", nullptr, Kind::Own, nullptr,
     true, false, false, false},
    {"ConfigProtocols", "Protocolos", "Protocolos...", nullptr, false, nullptr, nullptr, Kind::Plugged, nullptr,
     false, false, false, false},
    {"ConfigWorkingUnits", "Unidades de trabajo", "Unidades de trabajo...", nullptr, false, nullptr, nullptr,
     Kind::Plugged, nullptr, false, false, false, false},
    {"ConfigAnalysis", "Parámetros de análisis", "Parámetros de análisis...", nullptr, false, nullptr, nullptr,
     Kind::NoHandler, nullptr, false, false, false, false},
    {"ConfigInstitutionData", "Datos institucionales", "Datos institucionales...", nullptr, true,
     "Datos institucionales|Configura los datos de la institución y los membretes de los informes",
     "Click en fmain.datos institucionales", Kind::Plugged, nullptr, false, false, false, false},
    {"ConfigRecordingSource", "Dispositivo de adquisición", "Dispositivo de adquisición...", nullptr, false, nullptr,
     nullptr, Kind::Plugged, nullptr, false, false, false, false},
    {"ConfigController", "Equipo de ergometría", "Equipo de ergometría...", nullptr, false, nullptr, nullptr,
     Kind::Plugged, nullptr, false, false, false, false},
    {"ConfigECGGain", "Ganancia del ECG", "Ganancia del ECG...", nullptr, false, nullptr, nullptr, Kind::NoHandler,
     nullptr, false, false, false, false},
    {"ConfigFilter", "Filtros de ECG", "Filtros de ECG...", nullptr, true, "Filtros de ECG|Configura los filtros del ECG",
     "Click en fmain.Filtros de ECG", Kind::Plugged, nullptr, false, false, false, false},
    {"ConfigSTCalc", "Cálculo de parámetros ST", "Cálculo de parámetros ST...", nullptr, false, nullptr, nullptr,
     Kind::Plugged, nullptr, false, false, false, false},
    {"ConfigColorCode", "Colores de latidos", "Colores de latidos...", nullptr, true,
     "Colores de latidos|Configura los colores de los tipos de latido", "Click en fmain.Colores de latidos",
     Kind::Plugged, nullptr, false, false, false, false},
    {"ConfigLanguage", "Lenguaje...", nullptr, nullptr, true,
     "Lenguaje|Elige el lenguaje de la aplicación y el de los informes", "Click en fmain.Lenguaje", Kind::Own,
     nullptr, false, false, false, false},
    {"ConfigCapture", "Pantalla de captura...", nullptr, nullptr, false, nullptr, nullptr, Kind::Nothing, nullptr,
     false, false, false, false},
    {"ConfigAutoUpdateResults", "Actualizar resultados automáticamente", nullptr, nullptr, false, nullptr, nullptr,
     Kind::NoHandler, nullptr, false, false, true, true},
    {"HelpContents", "&Contenido", nullptr, "F1", true, "Contenido|Abre el manual de la aplicación", nullptr,
     Kind::Own, nullptr, false, false, false, false},
    {"HelpIndex", "&Indice", nullptr, nullptr, true, "Indice|Abre el manual de la aplicación", nullptr, Kind::Own,
     nullptr, false, false, false, false},
    {"HelpAbout", "&Acerca de...", nullptr, nullptr, true, "Acerca de|Muestra el nombre y la versión del programa",
     nullptr, Kind::Own, nullptr, false, false, false, false},
};

// The actions that the constructor hides (the others are hidden by the table).
const char* const hiddenByConstructor[] = {
    "ShowGraphics", "ShowEvents",  "ShowTables",       "ShowAverages",      "ShowClassification",
    "ShowCompressedECG", "ShowArrhythmia", "ShowData", "ConfigProtocols",   "ConfigController",
    "ConfigWorkingUnits", "ConfigSTCalc", "RiskFactor", "FileCopyAndLoad", "ConfigRecordingSource"};

// A reference-table menu item; its index in the table becomes the QAction's data and is the tag
// used by referenceTitle and referenceList.
struct ReferenceItem {
    const char* name;
    const char* caption;
};

// Index order matters: referenceList maps tag 0 to the plans, 1 to the doctors, 2 to the
// referrers, 3 to the treatments, 4 to the medications and 5 to the comments.
const ReferenceItem referenceItemsTable[] = {
    {"Convenios1", "Convenios..."},
    {"Responsables1", "Médicos responsables..."},
    {"Solicitantes1", "Médicos Solicitantes..."},
    {"Indicacionesmotivo1", "Indicaciones/motivo..."},
    {"Medicaciontratamiento1", "Medicación/tratamiento..."},
    {"Observaciones1", "Observaciones..."},
};

// Menus: action names, "-" for a separator, "*" for the reference tables.
struct MenuEntry {
    // Object name of the menu; caption is the untranslated source text that retranslateUi sets as
    // its title.
    const char* name;
    const char* caption;
    std::vector<const char*> items;
};

// Built once on the first call. createMenus and retranslateUi both walk it in this order, so the
// menus vector lines up: each entry adds one menu, and the "*" under Configurar1 adds a second one
// straight after it.
const std::vector<MenuEntry>& menuTable()
{
    static const std::vector<MenuEntry> table = {
        {"Archivo1", "&Archivo",
         {"FileNew", "FileOpen", "FileClose", "-", "FileSaveReport", "FilePrintReport", "-", "FileOrganizer",
          "FileCopyAndLoad", "-", "FileExit"}},
        {"Estudio1", "Estudio", {"StudyData", "RiskFactor", "StudyUpdateResults", "StudyReprocess"}},
        {"Ver1", "&Ver",
         {"ShowECG", "ShowData", "-", "ShowCompressedECG", "ShowClassification", "ShowArrhythmia", "ShowAverages",
          "ShowGraphics", "ShowTables", "ShowEvents", "ShowConclusion", "-", "ActionNextView", "ActionPreviousView",
          "-", "ShowReport", "-", "ActionShowToolbar", "WindowTileHorizontal1"}},
        {"Configurar1", "Configurar",
         {"ConfigProtocols", "ConfigWorkingUnits", "ConfigAnalysis", "ConfigInstitutionData",
          "ConfigRecordingSource", "ConfigController", "ConfigECGGain", "ConfigFilter", "ConfigSTCalc",
          "ConfigColorCode", "ConfigLanguage", "*", "ConfigCapture", "-", "ConfigAutoUpdateResults"}},
        {"Ayuda1", "A&yuda", {"HelpContents", "HelpIndex", "HelpAbout"}},
    };
    // retranslateUi expects the "*" marker only under Configurar1; a marker placed elsewhere would
    // shift every later menu title by one.
    return table;
}

// The tool panel, left to right.
const char* const toolPanel[] = {"ShowECG",  "ShowData",       "ShowCompressedECG", "ShowClassification",
                                 "ShowArrhythmia", "ShowAverages", "ShowGraphics",   "ShowTables",
                                 "ShowEvents",     "ShowConclusion", "ShowReport",   "StudyData",
                                 "StudyUpdateResults"};

// All texts of this window share the "TMainForm" translation context, and the Spanish source text
// is the lookup key.
QString translated(const char* source)
{
    return QCoreApplication::translate("TMainForm", source);
}

// Small drawn pictures for the tool panel (and their menu items).
QIcon drawIcon(const char* name)
{
    // Only the five names listed below get a picture. All others get a null icon, so the menus
    // show no empty frame for them.
    const QString key = name;
    // An action without a picture of its own shows none, rather than an
    // empty frame that reads as an unticked box in the menus.
    static const QStringList drawn = {"ShowECG", "ShowCompressedECG", "ShowConclusion", "ShowReport", "StudyData"};
    if (!drawn.contains(key))
        return QIcon();
    // 32 by 32 matches the icon size set on the tool panel; the transparent fill lets the panel's
    // background show around the drawing.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(32, 58, 92);
    if (key == "ShowECG" || key == "ShowCompressedECG") {
        p.fillRect(QRect(2, 5, 28, 22), QColor(255, 242, 240));
        p.setPen(QPen(QColor(230, 150, 150), 0.6));
        // Grid lines every 4 pixels: x runs 2, 6, …, 30, giving 8 vertical lines, and y runs 5, 9,
        // …, 25, giving 6 horizontal ones inside the 22 pixel high paper.
        for (int x = 2; x <= 30; x += 4)
            p.drawLine(x, 5, x, 27);
        for (int y = 5; y <= 27; y += 4)
            p.drawLine(2, y, 30, y);
        // A heartbeat trace on a baseline at y 19: a small bump, a dip to 21, the sharp spike up
        // to 7 and down to 23, then a second bump before it returns to the baseline.
        QPainterPath trace;
        trace.moveTo(2, 19);
        trace.lineTo(10, 19);
        trace.lineTo(12, 17);
        trace.lineTo(14, 19);
        trace.lineTo(15, 21);
        trace.lineTo(17, 7);
        trace.lineTo(19, 23);
        trace.lineTo(21, 19);
        trace.lineTo(25, 17);
        trace.lineTo(27, 19);
        trace.lineTo(30, 19);
        p.setPen(QPen(ink, 1.6));
        p.drawPath(trace);
    } else if (key == "ShowConclusion") {
        p.setPen(QPen(ink, 1.2));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(6, 3, 20, 26), 2, 2);
        for (int y = 9; y <= 23; y += 4)
            p.drawLine(10, y, y == 23 ? 17 : 22, y);
        p.setPen(QPen(QColor(180, 40, 40), 2.2));
        p.drawLine(18, 27, 28, 13);
    } else if (key == "ShowReport") {
        p.setPen(QPen(ink, 1.2));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(6, 3, 20, 26));
        p.fillRect(QRectF(9, 6, 14, 4), QColor(120, 150, 190));
        QPainterPath trace;
        trace.moveTo(9, 19);
        trace.lineTo(13, 19);
        trace.lineTo(15, 12);
        trace.lineTo(17, 23);
        trace.lineTo(19, 19);
        trace.lineTo(23, 19);
        p.drawPath(trace);
    } else if (key == "StudyData") {
        p.setPen(QPen(ink, 1.2));
        p.setBrush(QColor(235, 241, 248));
        p.drawRoundedRect(QRectF(3, 6, 26, 20), 2, 2);
        p.setBrush(QColor(120, 150, 190));
        p.drawEllipse(QRectF(7, 10, 7, 7));
        // Qt gives pie angles in sixteenths of a degree, so 180 * 16 starting at 0 is the upper
        // half disc that forms the shoulders under the head.
        p.drawPie(QRectF(5, 17, 11, 10), 0, 180 * 16);
        for (int y = 12; y <= 20; y += 4)
            p.drawLine(18, y, 26, y);
    }
    return QIcon(pixmap);
}

} // namespace

// Order matters here: createActions must come before createCentralArea and createMenus, which look
// actions up by name, and FormCreate's retranslateUi needs the menus, the classification label and
// the home frame to exist already.
TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("MainForm");
    setWindowTitle(QStringLiteral("Heltrix ECG Portátil"));
    setWindowIcon(QIcon(makeProgramIcon()));
    // Cleared before any call below can reach them; FormShow and FormDestroy test these pointers
    // and flags.
    portFinder = nullptr;
    portFinderThread = nullptr;
    firstShowDone = false;
    busy = false;

    // The study database's folder is made at the first start, as an installer
    // would; the database itself expects it.
    std::error_code folderError;
    // The error_code overload never throws, so a folder that cannot be made leaves only
    // folderError set, and the start goes on.
    std::filesystem::create_directories(Paths::commonAppDataFolder() + "Ostelmar/HeltrixECGPortatil", folderError);
    // This window owns database_ and deletes it in FormDestroy; ergoDatabase is the pointer the
    // rest of this code reads it through.
    database_ = new TVclErgoDatabase();
    ergoDatabase = database_;

    createActions();
    createCentralArea();
    createMenus();
    createToolPanel();
    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName("StatusBar");
    setStatusBar(StatusBar);

    // Only the language folder is kept for now, for example the locale folder plus "/en/"; the
    // file name is added after FormCreate has set the program language.
    const std::string language = ConfigurationKeys::readLanguageApplication(*ergoDatabase);
    if (!language.empty())
        helpFile_ = QString::fromStdString(MessageCatalogue::instance().getLocaleFolder() + "/" + language + "/");

    // actions.at throws std::out_of_range for a name that is not in the action table, so each name
    // here must match a table row.
    for (const char* name : hiddenByConstructor)
        actions.at(name)->setVisible(false);

    // The action states follow the study windows also when a window changes
    // its views by itself, not only after the operator's own commands.
    auto* idleUpdate = new QTimer(this);
    idleUpdate->setInterval(300);
    // The timer keeps running while the window is hidden, but updateActions is skipped until the
    // window is visible.
    connect(idleUpdate, &QTimer::timeout, this, [this] {
        if (isVisible())
            updateActions();
    });
    idleUpdate->start();

    // FormCreate sets the program language and the first captions, which the help file name below
    // depends on.
    FormCreate();
    // The help file's name is translated in the program language just set.
    if (!helpFile_.isEmpty())
        helpFile_ += translated("HeltrixECGPortatil.pdf");
    // Sets the first enabled and checked states, then lets FormPaint pick the start page, because
    // no study window exists yet.
    updateActions();
    FormPaint();
}

TMainForm::~TMainForm()
{
    // FormDestroy returns at once on a second call, because destroyed_ is set on the first.
    FormDestroy();
    if (MainForm == this)
        MainForm = nullptr;
}

void TMainForm::createActions()
{
    for (const ActionEntry& entry : actionTable) {
        auto* action = new QAction(this);
        action->setObjectName(entry.name);
        if (entry.shortcut != nullptr)
            action->setShortcut(QKeySequence(QString::fromLatin1(entry.shortcut)));
        action->setCheckable(entry.checkable);
        action->setChecked(entry.checked);
        action->setVisible(entry.shown);
        action->setIcon(drawIcon(entry.name));
        // updateActions skips NoHandler rows, so these actions stay disabled for the life of the
        // window.
        if (entry.kind == Kind::NoHandler)
            action->setEnabled(false);
        // The window owns the shortcuts, whether or not a menu shows the action.
        addAction(action);
        // The lambda carries the action itself, so execute can tell which row fired from its
        // object name.
        connect(action, &QAction::triggered, this, [this, action] { execute(action); });
        // emplace keeps the first action if a name appears twice in the table.
        actions.emplace(entry.name, action);
    }
    // HelpIndex is an Own action that updateActions never enables (it is no study action), so it
    // stays disabled although execute would open the help for it.
    actions.at("HelpIndex")->setEnabled(false);
    // The reference items are not added to the window and have no shortcut; their valid data is
    // what execute uses to tell them from table actions.
    for (std::size_t tag = 0; tag < std::size(referenceItemsTable); ++tag) {
        auto* item = new QAction(this);
        item->setObjectName(referenceItemsTable[tag].name);
        item->setData(static_cast<int>(tag));
        connect(item, &QAction::triggered, this, [this, item] { execute(item); });
        referenceItems.push_back(item);
    }
}

void TMainForm::createCentralArea()
{
    auto* central = new QWidget(this);
    central->setObjectName("ClientArea");
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The classification progress panel sits above the stacked pages and starts hidden. The event
    // filter sees its show and hide events so that FormPaint can switch pages.
    panelClassificationProgress = new QWidget(central);
    panelClassificationProgress->setObjectName("panelClassificationProgress");
    auto* panelLayout = new QHBoxLayout(panelClassificationProgress);
    lbClassificationStage = new QLabel(panelClassificationProgress);
    lbClassificationStage->setObjectName("lbClassificationStage");
    progressClassification = new QProgressBar(panelClassificationProgress);
    progressClassification->setObjectName("progressClassification");
    panelLayout->addWidget(lbClassificationStage);
    panelLayout->addWidget(progressClassification, 1);
    panelClassificationProgress->hide();
    panelClassificationProgress->installEventFilter(this);
    layout->addWidget(panelClassificationProgress);

    // Page order is home, MDI area, study in progress; FormPaint selects the page by widget, not
    // by index.
    clientArea = new QStackedWidget(central);
    mdiArea = new QMdiArea(clientArea);
    mdiArea->setObjectName("MdiArea");
    FrameHome = new TFrameHome(clientArea);
    studyInProgressPage = new QLabel(clientArea);
    studyInProgressPage->setObjectName("studyInProgressPage");
    studyInProgressPage->setAlignment(Qt::AlignCenter);
    clientArea->addWidget(FrameHome);
    clientArea->addWidget(mdiArea);
    clientArea->addWidget(studyInProgressPage);
    layout->addWidget(clientArea, 1);
    setCentralWidget(central);
    // Switching the active study window redraws the page choice and refreshes the study-dependent
    // actions at once.
    connect(mdiArea, &QMdiArea::subWindowActivated, this, [this] {
        FormPaint();
        updateActions();
    });

    // These lookups need createActions to have run already; the home buttons then trigger the same
    // actions as the menus.
    TFrameHome::bindButton(FrameHome->sButtonNew, actions.at("FileNew"));
    TFrameHome::bindButton(FrameHome->sButtonOpen, actions.at("FileOpen"));
    TFrameHome::bindButton(FrameHome->sButtonStudyOrganizer, actions.at("FileOrganizer"));
    TFrameHome::bindButton(FrameHome->sButtonExit, actions.at("FileExit"), false);
    TFrameHome::bindButton(FrameHome->ButtonNew, actions.at("FileNew"));
    TFrameHome::bindButton(FrameHome->ButtonOpen, actions.at("FileOpen"));
}

void TMainForm::createMenus()
{
    QMenuBar* bar = menuBar();
    bar->setObjectName("MainMenu1");
    for (const MenuEntry& entry : menuTable()) {
        // Titles stay empty here; retranslateUi fills them in the current language.
        QMenu* menu = bar->addMenu(QString());
        menu->setObjectName(entry.name);
        // Collapsible separators keep hidden actions from leaving two separators side by side or a
        // separator at a menu's end.
        menu->setSeparatorsCollapsible(true);
        menus.push_back(menu);
        // Refreshing on every menu opening means the enabled and checked marks never wait for the
        // next timer tick.
        connect(menu, &QMenu::aboutToShow, this, &TMainForm::updateActions);
        for (const char* item : entry.items) {
            if (std::string(item) == "-") {
                menu->addSeparator();
            } else if (std::string(item) == "*") {
                // The reference submenu is pushed right after its parent menu, which is the order
                // retranslateUi relies on when it sets titles.
                QMenu* tables = menu->addMenu(QString());
                tables->setObjectName("TablasdeReferencias1");
                menus.push_back(tables);
                for (QAction* reference : referenceItems)
                    tables->addAction(reference);
            } else {
                menu->addAction(actions.at(item));
            }
        }
    }
}

void TMainForm::createToolPanel()
{
    sPanel1 = new QToolBar(this);
    sPanel1->setObjectName("sPanel1");
    sPanel1->setMovable(false);
    sPanel1->setFloatable(false);
    sPanel1->setIconSize(QSize(32, 32));
    sPanel1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // Hiding the toggle action removes the panel from the window's context menu, so the operator
    // cannot hide it that way.
    sPanel1->toggleViewAction()->setVisible(false);
    addToolBar(Qt::TopToolBarArea, sPanel1);
    int number = 1;
    for (const char* name : toolPanel) {
        QAction* action = actions.at(name);
        sPanel1->addAction(action);
        // Buttons are named sButton1 to sButton13 in toolPanel order; the number is counted even
        // for actions that are hidden.
        sPanel1->widgetForAction(action)->setObjectName(QString("sButton%1").arg(number++));
    }
    // A button with no action, kept hidden: it chose a skin file, and this
    // program has no skins.
    sButton14 = new QToolButton(sPanel1);
    sButton14->setObjectName("sButton14");
    sButton14->hide();

    // The older tool bar carries the same actions and is never shown.
    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName("ToolBar1");
    // Holding the same QAction objects, this bar always shows the same states as the panel.
    for (const char* name : toolPanel)
        ToolBar1->addAction(actions.at(name));
    addToolBar(Qt::TopToolBarArea, ToolBar1);
    ToolBar1->hide();
    ToolBar1->toggleViewAction()->setVisible(false);
}

void TMainForm::retranslateUi()
{
    // Called again on each language change, so every caption is set from the untranslated source
    // texts each time.
    setWindowTitle(translated("Heltrix ECG Portátil"));
    for (const ActionEntry& entry : actionTable) {
        QAction* action = actions.at(entry.name);
        const QString caption = translated(entry.caption);
        // The menu text uses menuCaption where there is one, for example "Datos del estudio..." in
        // the menu against "Datos del estudio" on the tool button.
        action->setText(entry.menuCaption != nullptr ? translated(entry.menuCaption) : caption);
        // Tool buttons show the caption without mnemonic marks, so "&Nuevo estudio" becomes "Nuevo
        // estudio"; remove drops every '&', not only the first.
        action->setIconText(QString(caption).remove('&'));
        const QString hint = entry.hint != nullptr ? translated(entry.hint) : QString(caption).remove('&');
        // For "ECG|Muestra u oculta el trazado de ECG del estudio" the tooltip is "ECG" and the
        // status tip the rest; a hint without a bar is used whole for both.
        const int bar = hint.indexOf('|');
        action->setToolTip(bar >= 0 ? hint.left(bar) : hint);
        action->setStatusTip(bar >= 0 ? hint.mid(bar + 1) : hint);
    }
    // Indices line up because createActions made one reference item per table row, in table order.
    for (std::size_t tag = 0; tag < referenceItems.size(); ++tag)
        referenceItems[tag]->setText(translated(referenceItemsTable[tag].caption));
    std::size_t index = 0;
    for (const MenuEntry& entry : menuTable()) {
        menus[index++]->setTitle(translated(entry.caption));
        // The reference submenu has its own title text, set straight after the Configurar1 menu
        // that holds it.
        if (entry.name == std::string("Configurar1"))
            menus[index++]->setTitle(translated("Tablas de Referencias"));
    }
    lbClassificationStage->setText(translated("Clasificando..."));
    FrameHome->retranslateUi();
}

void TMainForm::changeEvent(QEvent* event)
{
    // Qt sends LanguageChange to the window when the installed translators change; the base class
    // still gets the event afterwards.
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QMainWindow::changeEvent(event);
}

void TMainForm::FormCreate()
{
    const std::string language = ConfigurationKeys::readLanguageApplication(*ergoDatabase);
    // An empty stored language leaves the current program language in place.
    if (!language.empty())
        CatalogueTranslator::setProgramLanguage(QString::fromStdString(language));
    retranslateUi();
    // The beat type labels are set after the captions, with the same translation context.
    setBeatTypeLabels();
}

void TMainForm::setBeatTypeLabels()
{
    // Each basic type code from 0 up to basicTypeCount minus 1 gets this window's label unless it
    // already holds the same one.
    for (int code = 0; code < TBeatClassification::basicTypeCount; ++code) {
        const std::string label = getBeatTypeLabel(code);
        try {
            // The labels are process-wide: a label already in place stays.
            try {
                // Per the surrounding comments, getBasicTypeLabel throws for a code with no label
                // yet; the inner catch lets the code fall through to setting one.
                if (label == TBeatClassification::getBasicTypeLabel(code))
                    continue;
            } catch (const std::exception&) {
                // not assigned yet
            }
            TBeatClassification::setBasicTypeLabel(code, label.c_str());
        } catch (const std::exception& e) {
            // A label that cannot be set is traced at level 1 and skipped, and the loop goes on
            // with the next code.
            Traza::getInstance()->printText(1, std::string("No se pudo asignar la etiqueta de tipo de latido: ") +
                                                   e.what());
        }
    }
    // The four RR labels are plain assignments, overwritten with the current translation on every
    // call.
    TBeatClassification::labelRRUndetermined = translated("RR indeterminado").toStdString();
    TBeatClassification::labelRRPremature = translated("RR prematuro").toStdString();
    TBeatClassification::labelRRCompensatory = translated("RR compensatorio").toStdString();
    TBeatClassification::labelRRNormal = translated("RR normal").toStdString();
}

void TMainForm::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // FormShow runs after the base class has handled the show; every later show reaches it too,
    // but it returns at once.
    FormShow();
}

void TMainForm::FormShow()
{
    if (firstShowDone)
        return;
    firstShowDone = true;
    // The finder and its thread are made once, at the first show only.
    portFinder = makePortFinder();
    // The thread is built over the finder; FormDestroy stops and deletes it before it deletes the
    // finder.
    portFinderThread = new BlueToothDeviceListThread(portFinder);

    // What the database's start found and the user must know (a journal of
    // changes set aside or damaged), once the window has appeared.
    const std::vector<std::string> notices = database_ ? database_->startNotices() : std::vector<std::string>();
    // database_ can be null only after FormDestroy. The notices are copied into the lambda, and
    // the zero timer shows them after the window has appeared.
    if (!notices.empty())
        QTimer::singleShot(0, this, [this, notices] {
            for (const std::string& text : notices)
                QMessageBox::warning(this, windowTitle(), QString::fromStdString(text));
        });

    // A save of the folder cut and left unsettled: the operator learns why
    // the studies it changed do not open, once the window is there.
    if (const std::string cutSave = database_ ? database_->cutSaveText() : std::string(); !cutSave.empty())
        QTimer::singleShot(0, this, [this, text = QString::fromStdString(cutSave)] {
            QMessageBox::warning(this, windowTitle(), text);
        });

    // The stored flag, named dontWarn here, turns the resolution warning off.
    const bool dontWarn = ConfigurationKeys::readShowResWarning(*ergoDatabase);
    const QSize screen = screenSize();
    // For example 800 by 600 warns because its width is under 1024, while 1366 by 768 does not;
    // the dialog must exist for the warning to be shown.
    if ((screen.width() < 1024 || screen.height() < 600) && !dontWarn && FormScreenRes != nullptr) {
        // After the window has appeared, not inside its show.
        QTimer::singleShot(0, this, [] {
            // The dialog pointer is checked again because it can change between scheduling and the
            // timer firing.
            if (FormScreenRes != nullptr)
                FormScreenRes->exec();
        });
    }
}

void TMainForm::FormPaint()
{
    // Nothing to switch until createCentralArea has built the stacked pages.
    if (clientArea == nullptr)
        return;
    // A study in progress takes precedence over everything, even open study windows and a visible
    // progress panel.
    if (!studyInProgress.isEmpty()) {
        clientArea->setCurrentWidget(studyInProgressPage);
        return;
    }
    // The home frame shows only with no study window and the classification panel hidden; with the
    // panel up and no window open, the empty MDI area is shown instead.
    const bool home = mdiArea->subWindowList().isEmpty() && panelClassificationProgress->isHidden();
    clientArea->setCurrentWidget(home ? static_cast<QWidget*>(FrameHome) : static_cast<QWidget*>(mdiArea));
}

void TMainForm::showStudyInProgress(const QString& caption)
{
    studyInProgress = caption;
    // A non-empty caption hides each visible study window and remembers it; an empty caption shows
    // again the remembered windows that are still open.
    if (!caption.isEmpty()) {
        // A maximised study window names its study in this window's title:
        // hidden, it names nothing.
        for (QMdiSubWindow* window : mdiArea->subWindowList())
            if (!window->isHidden()) {
                // Windows already hidden are not added, so a second non-empty caption does not
                // record a window twice.
                windowsAside.push_back(window);
                window->hide();
            }
    } else {
        // Windows closed while they were put aside are no longer listed, so the contains check
        // skips them.
        const QList<QMdiSubWindow*> open = mdiArea->subWindowList();
        for (QMdiSubWindow* window : windowsAside)
            if (open.contains(window))
                window->show();
        windowsAside.clear();
    }
    studyInProgressPage->setText(caption);
    const QString title = translated("Heltrix ECG Portátil");
    // For a caption "X" the title becomes the translated program title plus " - X"; an empty
    // caption restores the plain title.
    setWindowTitle(caption.isEmpty() ? title : title + " - " + caption);
    FormPaint();
    updateActions();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    // FormPaint is deferred to the event loop so that the panel's visibility has settled by the
    // time isHidden is read.
    if (watched == panelClassificationProgress && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        QTimer::singleShot(0, this, &TMainForm::FormPaint);
    // The filter is installed on the progress panel and on every study window. A close or destroy
    // of any of them schedules the refresh for after the window has left the MDI area's list.
    if (event->type() == QEvent::Destroy || event->type() == QEvent::Close) {
        // A study window went away: once it has, the start page may return.
        QTimer::singleShot(0, this, [this] {
            FormPaint();
            updateActions();
        });
    }
    // The filter never consumes an event; the watched object still receives it.
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    // Study windows run their closing steps first; one that refuses to close
    // (an unsaved conclusion the operator keeps) keeps the program open.
    mdiArea->closeAllSubWindows();
    // Any window still listed after closeAllSubWindows has refused to close, so the whole program
    // stays open.
    if (!mdiArea->subWindowList().isEmpty()) {
        event->ignore();
        return;
    }
    // Conclusions kept from refused saves live as long as the program: "No"
    // keeps both.
    if (TFrameConclusionView::anyKept() &&
        QMessageBox::question(this, windowTitle(),
                              translated("Hay conclusiones escritas que no se pudieron guardar: se conservan solo "
                                         "mientras este programa siga abierto. Si sale, se pierden. ¿Desea salir "
                                         "de todos modos?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes) {
        // The question defaults to No, so only an explicit Yes lets the program exit with the kept
        // conclusions.
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TMainForm::FormDestroy()
{
    // destroyed_ makes a second call a no-op.
    if (destroyed_)
        return;
    destroyed_ = true;
    // Study windows close (and close their studies) while the database exists.
    if (mdiArea != nullptr) {
        // The filter is removed first, so the closing windows do not schedule refreshes for a
        // window that is being torn down.
        for (QMdiSubWindow* window : mdiArea->subWindowList()) {
            window->removeEventFilter(this);
            window->close();
        }
        // Qt's close() on a window marked WA_DeleteOnClose only schedules the deletion, so the
        // windows are still listed and are deleted here, before the database goes away.
        for (QMdiSubWindow* window : mdiArea->subWindowList())
            delete window;
    }
    // The shared pointer is cleared only while it still refers to this window's database.
    if (ergoDatabase == database_)
        ergoDatabase = nullptr;
    delete database_;
    database_ = nullptr;
    // The thread is stopped before its deletion and before the finder it was built over is
    // deleted.
    if (portFinderThread != nullptr) {
        portFinderThread->stop();
        delete portFinderThread;
        portFinderThread = nullptr;
    }
    delete portFinder;
    portFinder = nullptr;
}

void TMainForm::setActionHandler(const QString& actionName, ActionHandler handler)
{
    // An empty handler removes the entry, and an action without a handler then falls back to
    // notAvailable in execute. All reference items share the single key "Convenios1Click".
    if (handler)
        handlers[actionName] = std::move(handler);
    else
        handlers.erase(actionName);
}

bool TMainForm::hasActionHandler(const QString& actionName) const
{
    return handlers.count(actionName) != 0;
}

QStringList TMainForm::actionsWithoutWork() const
{
    // Names the actions whose triggering would end in notAvailable. Own, View, Nothing and
    // NoHandler rows are never listed, except ConfigLanguage and HelpAbout.
    QStringList names;
    for (const ActionEntry& entry : actionTable) {
        const QString name = entry.name;
        bool lacking = false;
        // RiskFactor counts as covered when StudyData has a handler, because execute falls back to
        // that handler.
        if (entry.kind == Kind::Plugged)
            lacking = !hasActionHandler(name) && !(name == "RiskFactor" && hasActionHandler("StudyData"));
        else if (name == "ConfigLanguage")
            lacking = !hasActionHandler(name);
        else if (name == "HelpAbout")
            lacking = !hasActionHandler(name) && AboutBox == nullptr;
        if (lacking)
            names << name;
    }
    // Every reference item is listed when the shared "Convenios1Click" handler is missing.
    if (!hasActionHandler("Convenios1Click"))
        for (QAction* item : referenceItems)
            names << item->objectName();
    return names;
}

QAction* TMainForm::action(const QString& name) const
{
    // Table actions are looked up first; reference items are then found by object name, and an
    // unknown name gives nullptr.
    if (auto it = actions.find(name); it != actions.end())
        return it->second;
    for (QAction* item : referenceItems)
        if (item->objectName() == name)
            return item;
    return nullptr;
}

QMdiSubWindow* TMainForm::addStudyWindow(QWidget* window)
{
    QMdiSubWindow* sub = mdiArea->addSubWindow(window);
    // WA_DeleteOnClose makes closing the window also schedule its deletion, so closed study
    // windows do not pile up.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowIcon(windowIcon());
    // The filter lets a closing study window bring back the start page once it has gone.
    sub->installEventFilter(this);
    // The new window is already listed, so FormPaint switches the stack to the MDI area before the
    // window shows.
    FormPaint();
    window->show();
    // Each new study window opens maximised and becomes the active one; the returned sub window is
    // the one the MDI area owns.
    sub->showMaximized();
    mdiArea->setActiveSubWindow(sub);
    updateActions();
    return sub;
}

QWidget* TMainForm::activeStudyForm() const
{
    // The study windows put aside while a study is in progress are no
    // study to act on.
    if (!studyInProgress.isEmpty())
        return nullptr;
    // currentSubWindow can be null, and then the last window in activation history order is used,
    // so a command still finds a study window.
    QMdiSubWindow* sub = mdiArea->currentSubWindow();
    if (sub == nullptr) {
        const QList<QMdiSubWindow*> history = mdiArea->subWindowList(QMdiArea::ActivationHistoryOrder);
        if (!history.isEmpty())
            sub = history.last();
    }
    return sub != nullptr ? sub->widget() : nullptr;
}

IStudyWindow* TMainForm::activeStudyWindow() const
{
    // A widget that does not implement IStudyWindow gives nullptr, just as having no study window
    // does.
    return dynamic_cast<IStudyWindow*>(activeStudyForm());
}

void TMainForm::updateStudyResults(TErgoStudy* study)
{
    if (study == nullptr)
        return;
    // The wait cursor lasts for the whole analysis and goes back when wait leaves scope.
    WaitCursor wait;
    study->runAnalyses(nullptr);
}

QString TMainForm::referenceTitle(int tag) const
{
    // Out-of-range tags give an empty string; otherwise the item's current, translated menu text
    // is returned.
    if (tag < 0 || tag >= static_cast<int>(referenceItems.size()))
        return QString();
    return referenceItems[static_cast<std::size_t>(tag)]->text();
}

std::vector<std::string>* TMainForm::referenceList(int tag) const
{
    // After FormDestroy there is no database, and every tag gives nullptr.
    if (database_ == nullptr)
        return nullptr;
    // The pointers point into the database's own lists and are valid only while database_ exists;
    // an unknown tag gives nullptr.
    switch (tag) {
    case 0: return &database_->getPlans();
    case 1: return &database_->getDoctors();
    case 2: return &database_->getRefers();
    case 3: return &database_->getTreatments();
    case 4: return &database_->getMedications();
    case 5: return &database_->getComments();
    default: return nullptr;
    }
}

void TMainForm::updateActions()
{
    IStudyWindow* study = activeStudyWindow();
    const bool haveStudy = study != nullptr;
    // One pass over the table: it enables the study actions and mirrors the view states of the
    // active study window.
    for (const ActionEntry& entry : actionTable) {
        QAction* action = actions.at(entry.name);
        // NoHandler actions keep the disabled state that createActions gave them.
        if (entry.kind == Kind::NoHandler)
            continue;
        if (entry.studyAction)
            action->setEnabled(entry.name == std::string("WindowTileHorizontal1")
                                   ? !mdiArea->subWindowList().isEmpty()
                                   : haveStudy);
        // A view action is checked exactly when the active study window shows that view, and
        // unchecked when there is no study window.
        if (entry.view != nullptr)
            action->setChecked(haveStudy && study->isViewVisible(entry.view));
    }
    // The arrhythmia view keeps the results current while it is shown.
    if (haveStudy && actions.at("ShowArrhythmia")->isChecked() && actions.at("ConfigAutoUpdateResults")->isChecked()) {
        // With the arrhythmia view shown and automatic updating on, each call, including each 300
        // ms timer tick, runs the analyses of a study that reports it needs them.
        TErgoStudy* current = study->getStudy();
        if (current != nullptr && current->needsAnalysis())
            updateStudyResults(current);
    }
}

void TMainForm::execute(QAction* sender)
{
    const QString name = sender->objectName();
    // Only reference items carry data, and their names are not in the actions map, so both checks
    // together pick them out.
    const bool reference = sender->data().isValid() && !actions.count(name);
    const ActionEntry* entry = nullptr;
    for (const ActionEntry& candidate : actionTable)
        if (name == candidate.name)
            entry = &candidate;

    // Reference items all go to the one shared handler, with the item itself as sender; they skip
    // the trace, the guard and the updateActions at the end.
    if (reference) {
        if (auto it = handlers.find("Convenios1Click"); it != handlers.end())
            it->second(*this, sender);
        else
            notAvailable();
        return;
    }
    // An unknown name or a NoHandler row does nothing, and updateActions is not run either.
    if (entry == nullptr || entry->kind == Kind::NoHandler)
        return;
    // The trace line is written before the busy check, so a refused guarded action is still
    // traced.
    if (entry->trace != nullptr)
        Traza::getInstance()->printText(1, entry->trace);
    // A guarded action started while another one runs, for example from an event loop a handler
    // opens, is dropped without a message.
    if (entry->guarded && busy)
        return;
    // The flag is raised only for guarded actions, and the destructor lowers it again even when a
    // handler throws.
    struct GuardFlag {
        bool& flag;
        bool active;
        GuardFlag(bool& f, bool on) : flag(f), active(on) { if (active) flag = true; }
        ~GuardFlag() { if (active) flag = false; }
    } guard(busy, entry->guarded);

    switch (entry->kind) {
    case Kind::Plugged: {
        // A plugged action without a handler shows notAvailable instead of failing silently.
        auto it = handlers.find(name);
        // The risk factors are a page of the study data: one handler for both.
        if (it == handlers.end() && name == "RiskFactor")
            it = handlers.find("StudyData");
        if (it != handlers.end())
            it->second(*this, sender);
        else
            notAvailable();
        break;
    }
    case Kind::View:
        toggleView(entry->view, sender);
        break;
    case Kind::Own:
        // The current sub window closes when there is one; otherwise the active study form's
        // parent, its sub window, is closed.
        if (name == "FileClose") {
            if (QMdiSubWindow* sub = mdiArea->currentSubWindow())
                sub->close();
            else if (QWidget* form = activeStudyForm())
                form->parentWidget()->close();
        } else if (name == "FileExit") {
            // close() goes through closeEvent, which can still keep the program open.
            close();
        } else if (name == "WindowTileHorizontal1") {
            tileHorizontally();
        } else if (name == "ConfigLanguage") {
            ConfigLanguageExecute();
        } else if (name == "HelpContents" || name == "HelpIndex") {
            showHelp();
        } else if (name == "HelpAbout") {
            // A plugged handler takes precedence over the window's own about box.
            if (auto it = handlers.find(name); it != handlers.end())
                it->second(*this, sender);
            else if (AboutBox != nullptr)
                AboutBox->exec();
            else
                notAvailable();
        }
        break;
    case Kind::Nothing:
    case Kind::NoHandler:
        break;
    }
    // States are refreshed after every command that got past the guard, since the command may have
    // opened, closed or changed a study.
    updateActions();
}

void TMainForm::toggleView(const char* viewName, QAction*)
{
    IStudyWindow* study = activeStudyWindow();
    if (study == nullptr)
        return;
    // The view is hidden when it is shown and shown when it is hidden, so the action works as a
    // toggle; the QAction argument is not used.
    if (study->isViewVisible(viewName)) {
        study->hideView(viewName);
        return;
    }
    // Before the report is shown, a study that needs analysis is analysed first, so the report is
    // made from current results.
    if (std::string(viewName) == "report") {
        TErgoStudy* current = study->getStudy();
        if (current != nullptr && current->needsAnalysis())
            updateStudyResults(current);
    }
    study->showView(viewName);
}

void TMainForm::notAvailable()
{
    QMessageBox::information(this, windowTitle(), translated("Esta función todavía no está disponible."));
}

void TMainForm::showHelp()
{
    // An empty helpFile_ means no language was stored when the window was built; the status bar
    // message lasts 8 seconds.
    if (helpFile_.isEmpty()) {
        StatusBar->showMessage(translated("No hay un archivo de ayuda para el lenguaje elegido."), 8000);
        return;
    }
    // A missing file is reported with its full path instead of being passed to the desktop.
    if (!QFileInfo::exists(helpFile_)) {
        StatusBar->showMessage(translated("No se encontró el archivo de ayuda %1").arg(helpFile_), 8000);
        return;
    }
    WaitCursor wait;
    // The help file opens in the desktop's default viewer for its file type.
    QDesktopServices::openUrl(QUrl::fromLocalFile(helpFile_));
}

void TMainForm::tileHorizontally()
{
    const QList<QMdiSubWindow*> windows = mdiArea->subWindowList();
    if (windows.isEmpty())
        return;
    const QRect area = mdiArea->viewport()->rect();
    // Integer division: for example three windows in a 1000 pixel high viewport get 333 pixels
    // each, and the last pixel stays empty.
    const int height = area.height() / windows.size();
    int top = 0;
    for (QMdiSubWindow* window : windows) {
        // A maximised window does not take the geometry set next, so it is returned to normal
        // state first.
        window->showNormal();
        window->setGeometry(0, top, area.width(), height);
        top += height;
    }
}

void TMainForm::ConfigLanguageExecute()
{
    // The handler runs, or notAvailable is shown, and the stored language is applied afterwards
    // either way.
    if (auto it = handlers.find("ConfigLanguage"); it != handlers.end())
        it->second(*this, actions.at("ConfigLanguage"));
    else
        notAvailable();
    std::string language = ConfigurationKeys::readLanguageApplication(*ergoDatabase);
    // With no stored language the system language is used, so the texts never stay in a language
    // that is not set.
    if (language.empty())
        language = MessageCatalogue::systemLanguage();
    applyLanguage(language);
}

void TMainForm::applyLanguage(const std::string& code)
{
    CatalogueTranslator::setProgramLanguage(QString::fromStdString(code));
    // retranslateUi is called directly as well, so captions follow the new language even if no
    // LanguageChange event reaches the window.
    retranslateUi();
    update();
}
