#include "app/TFrameConclusionView.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTextDocument>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <functional>
#include <map>
#include <string>

#include "app/PhraseLibrary.h"
#include "app/StudyOpening.h"
#include "app/TFormPhraseEdit.h"
#include "app/TFormStudy.h"
#include "dialogs/RtfTextDocument.h"
#include "dialogs/TFrameRichEdit.h"
#include "dialogs/UiSupport.h"
#include "platform/StorageError.h"
#include "platform/TextError.h"
#include "reports/TFormEcgReport.h"
#include "reports/TFormErgoReport.h"
#include "study/FolderLock.h"
#include "study/StudyHandle.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoStudy.h"
#include "study/TVclErgoDatabase.h"
#include "trace/Traza.h"

namespace {

void trace(const char* text) { Traza::getInstance()->printText(1, text); }

// Conclusions typed in this program whose save was refused because another
// program changed the study after it was opened here, or held it, kept when
// the study window closed all the same, by database folder and study (its
// id and dates): the study opened again offers them beside what is stored,
// until the physician moves one into the editor or discards it. They last
// for this run only.
std::map<std::string, TFrameConclusionView::Kept>& keptConclusions()
{
    static std::map<std::string, TFrameConclusionView::Kept> kept;
    return kept;
}

std::string keptKey(TErgoStudy* study)
{
    const std::string folder = ergoDatabase ? ergoDatabase->getFolder() : std::string();
    return folder + "|" + std::to_string(study->getId()) + "|" + study->getStudyDateTime() + "|" +
           study->getRecordingDateTime();
}

// The phrase tree: nodes are dragged only within the tree itself, and a
// drop moves the dragged node by the library's rules.
class PhraseTree : public QTreeView {
public:
    explicit PhraseTree(QWidget* parent) : QTreeView(parent) {}

    PhraseLibrary* library = nullptr;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (event->source() == this)
            event->acceptProposedAction();
        else
            event->ignore();
    }

    void dragMoveEvent(QDragMoveEvent* event) override
    {
        if (event->source() == this) {
            QTreeView::dragMoveEvent(event);
            event->acceptProposedAction();
        } else {
            event->ignore();
        }
    }

    void dropEvent(QDropEvent* event) override
    {
        if (event->source() != this || !library) {
            event->ignore();
            return;
        }
        QStandardItem* dragged = library->itemFromIndex(currentIndex());
        const QPoint at = event->position().toPoint();
        // The whole row counts, its indent included.
        const QModelIndex target = indexAt(QPoint(viewport()->width() / 2, at.y()));
        bool moved = false;
        try {
            if (target.isValid()) {
                moved = library->moveInFront(dragged, library->itemFromIndex(target));
            } else if (model()->rowCount() > 0) {
                const QModelIndex lastTop = model()->index(model()->rowCount() - 1, 0);
                QModelIndex last = lastTop;
                while (isExpanded(last) && model()->rowCount(last) > 0)
                    last = model()->index(model()->rowCount(last) - 1, 0, last);
                if (at.y() > visualRect(last).bottom())
                    moved = library->moveInFront(dragged, nullptr);
            }
        } catch (const TextError& e) {
            QMessageBox::warning(this, QApplication::applicationDisplayName(), QString::fromStdString(userErrorText(e)));
        }
        // The model has moved the node itself; Qt must not remove it again.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        if (moved && dragged)
            setCurrentIndex(dragged->index());
    }
};

// Edits labels in place; a label of blanks alone is not taken. A label
// typed is handed to rename, which writes it.
class LabelDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        auto* line = qobject_cast<QLineEdit*>(editor);
        if (line && line->text().trimmed().isEmpty()) {
            refused = index;
            return;
        }
        if (line && rename)
            rename(index, line->text());
        else
            QStyledItemDelegate::setModelData(editor, model, index);
    }

    // The node whose blank label was refused last, if any.
    mutable QPersistentModelIndex refused;
    std::function<void(const QModelIndex&, const QString&)> rename;
};

bool isInside(const QWidget* outer, const QWidget* w) { return w && (w == outer || outer->isAncestorOf(w)); }

[[maybe_unused]] const bool registered = TFormStudy::addView(
    QStringLiteral("conclusion"),
    [](TFormStudy* window, TErgoStudy* study) -> TFrameStudyView* { return new TFrameConclusionView(window, study); });

}  // namespace

TFrameConclusionView::TFrameConclusionView(QWidget* owner) : TFrameStudyView(owner) {}

TFrameConclusionView::TFrameConclusionView(QWidget* owner, TErgoStudy* study) : TFrameStudyView(owner, study)
{
    setObjectName(QStringLiteral("frConclusionView"));
    build();
    retranslate();

    if (ergoDatabase) {
        std::string configured;
        ergoDatabase->getConfigString("language/application", configured);
        if (!configured.empty())
            language = configured;
    }
    library = PhraseLibrary::open(ergoDatabase, language, [this](const QString& text) {
        QMessageBox::warning(this, QApplication::applicationDisplayName(), text);
    });
    static_cast<PhraseTree*>(tvPhrases)->library = library.get();
    tvPhrases->setModel(library.get());
    tvPhrases->expandAll();
    connect(library.get(), &QAbstractItemModel::rowsInserted, tvPhrases,
            [this](const QModelIndex& parent) { tvPhrases->expand(parent); });
    // The library is shared: a phrase edited in another window shows here too.
    connect(library.get(), &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        if (item == selectedItem())
            tvPhrasesChange();
    });
    connect(tvPhrases->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        tvPhrasesChange();
        updateActions();
    });

    frmPhraseEdit->tbPhrase->hide();
    frmPhraseEdit->setEnabled(false);
    frmPhraseEdit->richEditText->setReadOnly(true);
    frmPhraseEdit->pnTitle->setFixedWidth(500);
    frmPhraseEdit->pnTitle->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    frmConclusionEdit->setSaveHandler([this] { saveConclusion(); });
    // The conclusion must print whole: it is laid out by the report this
    // study prints, in that report's conclusion boxes.
    frmConclusionEdit->setFitCheck([this](const std::string& rtf) {
        TErgoStudy* shown = getStudy();
        const bool resting = shown && shown->getProtocol() && shown->getProtocol()->getType() == ProtocolType::ECG;
        return resting ? TFormEcgReport::conclusionFits(rtf) : TFormErgoReport::conclusionFits(rtf);
    });
    frmPhraseEdit->setSaveHandler([this] {
        // The preview's tool bar is hidden; this runs only when its save is
        // invoked otherwise.
        if (QStandardItem* item = selectedItem(); item && PhraseLibrary::isPhrase(item->index()))
            editLibrary([&] { library->setPhrase(item, item->text(), frmPhraseEdit->getRtf()); });
        frmPhraseEdit->ActionSaveExecute();
    });

    // Entering and leaving the view: the focus moving into it from another
    // control of its window, or out of it to one. A window that holds the
    // view taking the focus for a moment (the document window activating
    // itself on a click) is not another control: the view is not left.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (!now || now->window() != window() || now->isAncestorOf(this))
            return;
        const bool nowInside = isInside(this, now);
        if (nowInside && !focusInside) {
            focusInside = true;
            FrameEnter();
        } else if (!nowInside && focusInside) {
            focusInside = false;
            FrameExit();
        }
    });

    // The stored conclusion is there from the start, so the report's width
    // check measures it even before the view is first shown.
    loadConclusion();
    if (const auto kept = keptConclusions().find(keptKey(study)); kept != keptConclusions().end()) {
        offerKept(kept->second);
        keptToTell = true;
    }
    updateActions();
}

TFrameConclusionView::~TFrameConclusionView()
{
    if (tvPhrases && tvPhrases->selectionModel()) {
        tvPhrases->selectionModel()->disconnect(this);
        tvPhrases->setModel(nullptr);
    }
}

void TFrameConclusionView::build()
{
    Panel8 = new QLabel(this);
    Panel8->setObjectName(QStringLiteral("Panel8"));
    Panel8->setFrameShape(QFrame::StyledPanel);
    Panel8->setMargin(4);
    QFont bold = Panel8->font();
    bold.setBold(true);
    Panel8->setFont(bold);

    const auto makeAction = [this](const char* name) {
        auto* a = new QAction(this);
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };
    acAddNode = makeAction("acAddNode");
    acEditNode = makeAction("acEditNode");
    acDelNode = makeAction("acDelNode");
    acAddItem = makeAction("acAddItem");
    acEditItem = makeAction("acEditItem");
    acDelItem = makeAction("acDelItem");
    acNodeMoveDown = makeAction("acNodeMoveDown");
    acNodeMoveUp = makeAction("acNodeMoveUp");
    acNodeMoveDown->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    acNodeMoveUp->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));

    PopupMenu2 = new QMenu(this);
    PopupMenu2->setObjectName(QStringLiteral("PopupMenu2"));
    // The library's actions work on the library as it is stored now.
    connect(PopupMenu2, &QMenu::aboutToShow, this, [this] {
        if (library)
            library->readAgainIfChanged();
        updateActions();
    });
    const auto entry = [this](QAction* action, const char* name) {
        // Each menu entry is its own action bound to the library action.
        auto* item = PopupMenu2->addAction(QString());
        item->setObjectName(QString::fromLatin1(name));
        connect(item, &QAction::triggered, action, &QAction::trigger);
        connect(action, &QAction::changed, item, [item, action] { item->setEnabled(action->isEnabled()); });
        return item;
    };
    entry(acAddNode, "AgregarGrupo1");
    entry(acEditNode, "EditarGrupo1");
    entry(acDelNode, "EliminarGrupo1");
    PopupMenu2->addSeparator();
    entry(acAddItem, "AgregarItem1");
    entry(acEditItem, "EditarItem1");
    entry(acDelItem, "EliminarItem1");

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setIconSize(QSize(16, 16));
    ToolButton1 = new QToolButton(ToolBar1);
    ToolButton1->setObjectName(QStringLiteral("ToolButton1"));
    ToolButton1->setIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
    ToolButton1->setMenu(PopupMenu2);
    ToolButton1->setPopupMode(QToolButton::InstantPopup);
    ToolBar1->addWidget(ToolButton1);
    ToolBar1->addAction(acNodeMoveDown);
    ToolBar1->widgetForAction(acNodeMoveDown)->setObjectName(QStringLiteral("ToolButton2"));
    ToolBar1->addAction(acNodeMoveUp);
    ToolBar1->widgetForAction(acNodeMoveUp)->setObjectName(QStringLiteral("ToolButton3"));
    ToolBar1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ToolBar1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PopupMenu2->exec(ToolBar1->mapToGlobal(pos)); });

    auto* tree = new PhraseTree(this);
    tvPhrases = tree;
    tvPhrases->setObjectName(QStringLiteral("tvPhrases"));
    tvPhrases->setHeaderHidden(true);
    tvPhrases->setEditTriggers(QAbstractItemView::EditKeyPressed);
    auto* labels = new LabelDelegate(tvPhrases);
    labels->rename = [this](const QModelIndex& index, const QString& text) {
        QStandardItem* item = library ? library->itemFromIndex(index) : nullptr;
        if (!item || item->text() == text)
            return;
        try {
            library->setLabel(item, text);
        } catch (const std::exception& e) {
            // Said once the editor has gone.
            const QString why = QString::fromStdString(userErrorText(e));
            QTimer::singleShot(0, this, [this, why] { showError(why); });
        }
    };
    tvPhrases->setItemDelegate(labels);
    connect(labels, &QAbstractItemDelegate::closeEditor, this, [this, labels] {
        // Looked at once the editor has gone, so that a message does not
        // come up over a closing editor. The node edited is the current one.
        const QPersistentModelIndex edited = tvPhrases->currentIndex();
        const QPersistentModelIndex refused = labels->refused;
        labels->refused = QPersistentModelIndex();
        QTimer::singleShot(0, this, [this, edited, refused] { labelEditEnded(edited, refused); });
    });
    tvPhrases->setSelectionMode(QAbstractItemView::SingleSelection);
    tvPhrases->setDragEnabled(true);
    tvPhrases->setAcceptDrops(true);
    tvPhrases->setDropIndicatorShown(true);
    tvPhrases->setDragDropMode(QAbstractItemView::DragDrop);
    tvPhrases->setDefaultDropAction(Qt::MoveAction);
    tvPhrases->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(tvPhrases, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // The node under the mouse becomes the selected one (none over
        // empty space).
        const QModelIndex index = tvPhrases->indexAt(pos);
        if (index.isValid())
            tvPhrases->setCurrentIndex(index);
        else
            tvPhrases->selectionModel()->clearCurrentIndex();
        updateActions();
        PopupMenu2->exec(tvPhrases->viewport()->mapToGlobal(pos));
    });
    connect(tvPhrases, &QAbstractItemView::doubleClicked, this, [this] {
        traceClick(QStringLiteral("frConclusionView"), QStringLiteral("tvPhrases"), "Click ");
        insertSelectedPhrase();
    });

    frmConclusionEdit = new TFrameRichEdit(this);
    frmConclusionEdit->setObjectName(QStringLiteral("frmConclusionEdit"));
    frmPhraseEdit = new TFrameRichEdit(this);
    frmPhraseEdit->setObjectName(QStringLiteral("frmPhraseEdit"));
    frmPhraseEdit->setMinimumHeight(100);
    frmConclusionEdit->richEditText->viewport()->installEventFilter(this);

    auto* left = new QWidget(this);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(2);
    leftLayout->addWidget(Panel8);
    leftLayout->addWidget(ToolBar1);
    leftLayout->addWidget(tvPhrases, 1);

    frKept = new QWidget(this);
    frKept->setObjectName(QStringLiteral("frKept"));
    auto* keptLayout = new QVBoxLayout(frKept);
    keptLayout->setContentsMargins(0, 0, 0, 0);
    keptLayout->setSpacing(4);
    frmKeptEdit = new TFrameRichEdit(frKept);
    frmKeptEdit->setObjectName(QStringLiteral("frmKeptEdit"));
    frmKeptEdit->tbPhrase->hide();
    frmKeptEdit->richEditText->setReadOnly(true);
    lbKeptNote = new QLabel(frKept);
    lbKeptNote->setObjectName(QStringLiteral("lbKeptNote"));
    lbKeptNote->setWordWrap(true);
    lbKeptNote->setMargin(4);
    btKeptTake = new QPushButton(frKept);
    btKeptTake->setObjectName(QStringLiteral("btKeptTake"));
    btKeptDiscard = new QPushButton(frKept);
    btKeptDiscard->setObjectName(QStringLiteral("btKeptDiscard"));
    auto* keptButtons = new QHBoxLayout;
    keptButtons->addWidget(btKeptTake);
    keptButtons->addWidget(btKeptDiscard);
    keptButtons->addStretch(1);
    keptLayout->addWidget(frmKeptEdit, 1);
    keptLayout->addWidget(lbKeptNote);
    keptLayout->addLayout(keptButtons);
    frKept->hide();
    connect(btKeptTake, &QPushButton::clicked, this, &TFrameConclusionView::takeKept);
    connect(btKeptDiscard, &QPushButton::clicked, this, &TFrameConclusionView::discardKept);

    // The stored conclusion and, while one is offered, the kept one side by
    // side.
    auto* conclusions = new QSplitter(Qt::Horizontal, this);
    conclusions->setObjectName(QStringLiteral("splitterKept"));
    conclusions->setChildrenCollapsible(false);
    conclusions->addWidget(frmConclusionEdit);
    conclusions->addWidget(frKept);
    // Each text as wide as the other, to be read side by side.
    conclusions->setStretchFactor(0, 1);
    conclusions->setStretchFactor(1, 1);

    auto* editors = new QSplitter(Qt::Vertical, this);
    editors->setObjectName(QStringLiteral("splitterPhrase"));
    editors->setChildrenCollapsible(false);
    editors->addWidget(conclusions);
    editors->addWidget(frmPhraseEdit);
    editors->setStretchFactor(0, 3);
    editors->setStretchFactor(1, 1);

    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(left);
    splitter->addWidget(editors);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({260, 740});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);

    // Shown by the study window, the view hands the focus to the conclusion.
    setFocusProxy(frmConclusionEdit->richEditText);

    connect(acAddNode, &QAction::triggered, this, &TFrameConclusionView::acAddNodeExecute);
    connect(acAddItem, &QAction::triggered, this, &TFrameConclusionView::acAddItemExecute);
    connect(acEditNode, &QAction::triggered, this, &TFrameConclusionView::acEditItemExecute);
    connect(acEditItem, &QAction::triggered, this, &TFrameConclusionView::acEditItemExecute);
    connect(acDelNode, &QAction::triggered, this, &TFrameConclusionView::acDelNodeExecute);
    connect(acDelItem, &QAction::triggered, this, &TFrameConclusionView::acDelItemExecute);
    connect(acNodeMoveDown, &QAction::triggered, this, &TFrameConclusionView::acNodeMoveDownExecute);
    connect(acNodeMoveUp, &QAction::triggered, this, &TFrameConclusionView::acNodeMoveUpExecute);
}

void TFrameConclusionView::retranslate()
{
    Panel8->setText(tr("Lista de frases"));
    ToolButton1->setToolTip(tr("Lista de frases"));
    acAddNode->setText(tr("Agregar Grupo"));
    acEditNode->setText(tr("Renombrar Grupo"));
    acDelNode->setText(tr("Eliminar Grupo"));
    acAddItem->setText(tr("Agregar Frase"));
    acEditItem->setText(tr("Editar Frase"));
    acDelItem->setText(tr("Eliminar Frase"));
    acNodeMoveDown->setText(tr("Bajar"));
    acNodeMoveUp->setText(tr("Subir"));
    const QList<QAction*> entries = PopupMenu2->actions();
    const QList<QAction*> sources = {acAddNode, acEditNode, acDelNode, nullptr, acAddItem, acEditItem, acDelItem};
    for (int i = 0; i < entries.size() && i < sources.size(); ++i)
        if (sources[i])
            entries[i]->setText(sources[i]->text());
    frmConclusionEdit->setTitle(QT_TR_NOOP("Conclusiones"));
    frmPhraseEdit->setTitle(QT_TR_NOOP(" Previsualización de la frase"));
    frmKeptEdit->setTitle(QT_TR_NOOP("Conclusión escrita aquí que no se pudo guardar"));
    // Its title is what says what the kept text is: shown whole.
    frKept->setMinimumWidth(frmKeptEdit->pnTitle->sizeHint().width());
    retranslateKeptNote();
    btKeptTake->setText(tr("Pasar al editor"));
    btKeptDiscard->setText(tr("Descartar"));
}

void TFrameConclusionView::retranslateKeptNote()
{
    lbKeptNote->setText(keptWhy == Refused::heldElsewhere
                            ? tr("Otro programa tenía abierto este estudio: el editor muestra la conclusión guardada "
                                 "ahora, que sigue guardada mientras no pase esta al editor y la guarde.")
                            : tr("Otro programa cambió este estudio: el editor muestra la conclusión guardada ahora, "
                                 "que sigue guardada mientras no pase esta al editor y la guarde."));
}

void TFrameConclusionView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    TFrameStudyView::changeEvent(event);
}

// ---- the conclusion ----

void TFrameConclusionView::loadConclusion()
{
    QString problem;
    bool cut = false;
    if (!frmConclusionEdit->setRtf(study->getProperty("conclusion"), &problem, &cut))
        Traza::getInstance()->printText(1, "Conclusiones.RTF dañado: " + problem.toStdString());
    // A stored conclusion longer than the editor holds (written elsewhere)
    // is shown up to the limit; saving keeps only that.
    if (cut)
        QMessageBox::warning(this, tr("Atención"),
                             tr("La conclusión guardada tiene más de %1 caracteres: solo se muestran los primeros %1; "
                                "al guardar se perderá el resto.")
                                 .arg(TFrameRichEdit::maxLength));
    QTextCursor end = frmConclusionEdit->richEditText->textCursor();
    end.movePosition(QTextCursor::End);
    frmConclusionEdit->richEditText->setTextCursor(end);
    frmConclusionEdit->setTitle(QT_TR_NOOP("Conclusiones"));
}

bool TFrameConclusionView::saveConclusion()
{
    refused = Refused::no;
    // Nothing typed: what the editor shows is what is stored, and a save
    // writes nothing.
    if (!frmConclusionEdit->richEditText->document()->isModified()) {
        frmConclusionEdit->checkTextLength(false);
        return true;
    }
    // The study keeps the stored conclusion until the save succeeds: a
    // refused save must not leave the report printing, or "No" bringing
    // back, a text that is in no stored file.
    try {
        if (!ergoDatabase)
            throw TextError("no hay base de datos de estudios");
        // Another program may hold the folder for a while: the program says
        // so and stays painted meanwhile.
        StudyOpening::saveStudyChange(window(), *ergoDatabase, study,
                                      [&] { study->setProperty("conclusion", frmConclusionEdit->getRtf()); });
    } catch (const std::exception& e) {
        QString text = QString::fromStdString(userErrorText(e));
        // What this window holds of the study is no longer what is stored:
        // the typed text can only be offered again beside what is stored now.
        // So is it while another program holds the study: it may be saved
        // here again once that program lets it go.
        if (dynamic_cast<const StudyChangedElsewhere*>(&e) || dynamic_cast<const StudyHeldElsewhere*>(&e)) {
            refused = dynamic_cast<const StudyHeldElsewhere*>(&e) ? Refused::heldElsewhere : Refused::changedElsewhere;
            text += "\n\n" + tr("La conclusión escrita sigue en pantalla sin guardar. Si cierra el estudio sin "
                                  "descartarla, se conserva mientras este programa siga abierto: al abrirlo de "
                                  "nuevo se ofrece junto a la conclusión guardada ahora.");
        }
        // A wait the operator left: nothing typed is lost, and the text can
        // be saved once the other program lets the folder go.
        if (dynamic_cast<const FolderLock::WaitGivenUp*>(&e))
            text = tr("La conclusión no se pudo guardar:") + "\n" + text + "\n\n" +
                   tr("Sigue en pantalla sin guardar y el estudio queda abierto: puede guardarla más tarde.");
        QMessageBox::critical(this, tr("Atención"), text);
        return false;
    }
    frmConclusionEdit->richEditText->document()->setModified(false);
    // The physician's text is kept as written; a text the report cannot
    // print whole is said so now, not first when the report is asked for.
    frmConclusionEdit->checkTextLength(false);
    return true;
}

void TFrameConclusionView::FrameEnter()
{
    trace("Muestra el formulario para editar conclusiones");
    library->readAgainIfChanged();
    // Text the physician has not saved nor chosen to discard stays.
    if (!frmConclusionEdit->richEditText->document()->isModified())
        loadConclusion();
    if (keptToTell) {
        keptToTell = false;
        QMessageBox::information(
            this, tr("Atención"),
            keptWhy == Refused::heldElsewhere
                ? tr("Otro programa tenía abierto este estudio: el editor muestra la conclusión guardada ahora. A su "
                     "lado está la conclusión escrita aquí que no se pudo guardar: puede pasarla al editor o "
                     "descartarla.")
                : tr("Otro programa cambió este estudio: el editor muestra la conclusión guardada ahora. A su lado "
                     "está la conclusión escrita aquí que no se pudo guardar: puede pasarla al editor o "
                     "descartarla."));
    }
}

void TFrameConclusionView::FrameExit() { askToKeepConclusion(); }

void TFrameConclusionView::askToKeepConclusion()
{
    // Only edits that are not saved are asked about.
    if (asking || !frmConclusionEdit->richEditText->document()->isModified())
        return;
    asking = true;
    const auto answer =
        QMessageBox::question(this, tr("Atención"), tr("El informe ha sido modificado ¿Desea guardar los cambios?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer == QMessageBox::Yes) {
        trace("Cierra el formulario para editar conclusiones - Aceptar");
        saveConclusion();
    } else {
        // The typed text is gone for good: the editor shows what is stored.
        trace("Cierra el formulario para editar conclusiones - Cancelar");
        refused = Refused::no;
        loadConclusion();
    }
    asking = false;
}

bool TFrameConclusionView::queryClose()
{
    askToKeepConclusion();
    if (!frmConclusionEdit->richEditText->document()->isModified())
        return true;
    // A conclusion that could not be saved keeps the window open, unless no
    // save from it can go through and the operator closes it all the same.
    return refused != Refused::no && closeKeepingRefused();
}

bool TFrameConclusionView::anyKept()
{
    return !keptConclusions().empty();
}

bool TFrameConclusionView::closeKeepingRefused()
{
    const auto answer = QMessageBox::question(
        this, tr("Atención"),
        tr("La conclusión escrita no se pudo guardar. ¿Desea cerrar el estudio de todos modos? Mientras este programa "
           "siga abierto, la conclusión escrita se conserva y, al abrir el estudio de nuevo, se ofrece junto a la "
           "guardada."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    keptConclusions()[keptKey(study)] = {frmConclusionEdit->getRtf(), refused};
    return true;
}

void TFrameConclusionView::offerKept(const Kept& kept)
{
    keptWhy = kept.why;
    frmKeptEdit->setRtf(kept.rtf);
    frKept->setVisible(!kept.rtf.empty());
    retranslateKeptNote();
}

void TFrameConclusionView::takeKept()
{
    traceClick(QStringLiteral("frConclusionView"), btKeptTake->text());
    // Unsaved edits in the editor are not replaced unasked.
    if (frmConclusionEdit->richEditText->document()->isModified() &&
        QMessageBox::question(this, tr("Atención"),
                              tr("El texto del editor tiene cambios sin guardar. ¿Desea reemplazarlo por la "
                                 "conclusión que no se pudo guardar?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    frmConclusionEdit->setRtf(frmKeptEdit->getRtf());
    frmConclusionEdit->richEditText->document()->setModified(true);
    // The text now lives in the editor: saved there, or discarded by "No".
    keptConclusions().erase(keptKey(study));
    offerKept({});
    frmConclusionEdit->richEditText->setFocus();
}

void TFrameConclusionView::discardKept()
{
    traceClick(QStringLiteral("frConclusionView"), btKeptDiscard->text());
    keptConclusions().erase(keptKey(study));
    offerKept({});
}

bool TFrameConclusionView::checkTextLength() { return frmConclusionEdit->checkTextLength(true); }

void TFrameConclusionView::insertSelectedPhrase()
{
    QStandardItem* item = selectedItem();
    if (!item || !PhraseLibrary::isPhrase(item->index()))
        return;
    try {
        const std::string rtf = frmPhraseEdit->getRtf();
        if (!frmConclusionEdit->admitInsertion(frmPhraseEdit->textLength()))
            return;
        QTextCursor cursor = frmConclusionEdit->richEditText->textCursor();
        insertRtf(cursor, rtf);
        frmConclusionEdit->richEditText->setTextCursor(cursor);
    } catch (const std::exception&) {
        showError(tr("Error al copiar texto"));
    }
}

bool TFrameConclusionView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == frmConclusionEdit->richEditText->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (qobject_cast<QTreeView*>(drag->source())) {
                drag->acceptProposedAction();
                return true;
            }
            break;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (qobject_cast<QTreeView*>(drop->source())) {
                drop->setDropAction(Qt::CopyAction);
                drop->accept();
                insertSelectedPhrase();
                return true;
            }
            break;
        }
        default:
            break;
        }
    }
    return TFrameStudyView::eventFilter(watched, event);
}

// ---- the phrase library ----

QStandardItem* TFrameConclusionView::selectedItem() const
{
    return library ? library->itemFromIndex(tvPhrases->currentIndex()) : nullptr;
}

void TFrameConclusionView::selectItem(QStandardItem* item)
{
    if (item)
        tvPhrases->setCurrentIndex(item->index());
}

void TFrameConclusionView::showError(const QString& text)
{
    QMessageBox::warning(this, QApplication::applicationDisplayName(), text);
}

template <typename Edit>
void TFrameConclusionView::editLibrary(Edit edit)
{
    try {
        edit();
    } catch (const std::exception& e) {
        showError(QString::fromStdString(userErrorText(e)));
    }
}

void TFrameConclusionView::tvPhrasesChange()
{
    try {
        QStandardItem* item = selectedItem();
        if (item && PhraseLibrary::isPhrase(item->index())) {
            frmPhraseEdit->setEnabled(true);
            frmPhraseEdit->setRtf(item->data(PhraseLibrary::PhraseRole).toByteArray().toStdString());
        } else {
            frmPhraseEdit->setRtf({});
            frmPhraseEdit->setEnabled(false);
        }
    } catch (const std::exception&) {
        showError(tr("Error al copiar texto"));
    }
}

void TFrameConclusionView::reloadPreview() { tvPhrasesChange(); }

void TFrameConclusionView::updateActions()
{
    const QModelIndex index = tvPhrases->currentIndex();
    const bool group = PhraseLibrary::isGroup(index);
    const bool phrase = index.isValid() && index.parent().isValid();
    acAddItem->setEnabled(group);
    acEditNode->setEnabled(group);
    acDelNode->setEnabled(group);
    acEditItem->setEnabled(phrase);
    acDelItem->setEnabled(phrase);
    acNodeMoveDown->setEnabled(phrase);
    acNodeMoveUp->setEnabled(phrase);
}

void TFrameConclusionView::acAddNodeExecute()
{
    traceClick(QStringLiteral("frConclusionView"), acAddNode->text());
    editLibrary([&] {
        QStandardItem* group = library->addGroup();
        selectItem(group);
        tvPhrases->edit(group->index());
    });
    updateActions();
}

void TFrameConclusionView::acAddItemExecute()
{
    traceClick(QStringLiteral("frConclusionView"), acAddItem->text());
    QStandardItem* group = selectedItem();
    if (!group || !PhraseLibrary::isGroup(group->index()))
        return;
    const QString groupLabel = group->text();
    QStandardItem* phrase = library->addPhrase(group);
    tvPhrases->expand(group->index());
    selectItem(phrase);
    // The library may be read again while the dialog is open.
    const QPersistentModelIndex added(phrase->index());
    TFormPhraseEdit* dialog = TFormPhraseEdit::getInstance();
    try {
        dialog->frmEdit->setEnabled(true);
        dialog->setPhraseStream(std::string());
        dialog->edPhraseTitle->clear();
        dialog->setTitleCheck([this, added](const QString& title) { return library->labelRefusal(added, title); });
        const bool accepted = dialog->exec() == QDialog::Accepted;
        phrase = library->itemFromIndex(added);
        if (!phrase)
            throw TextError(PhraseLibrary::removedElsewhere(groupLabel).toStdString());
        if (accepted) {
            library->setPhrase(phrase, dialog->edPhraseTitle->text(), dialog->frmEdit->getRtf());
            reloadPreview();
        } else {
            library->remove(phrase);
        }
    } catch (const TextError& e) {
        // The library refused the phrase or could not store it: it shows
        // what is stored, and says why.
        showError(QString::fromStdString(userErrorText(e)));
        reloadPreview();
    } catch (const std::exception&) {
        showError(tr("Error al copiar texto"));
        editLibrary([&] { library->save(); });
    }
    updateActions();
}

void TFrameConclusionView::acEditItemExecute()
{
    QStandardItem* item = selectedItem();
    if (!item)
        return;
    traceClick(QStringLiteral("frConclusionView"), acEditItem->text());
    // A group has no text: it is renamed in place.
    if (!PhraseLibrary::isPhrase(item->index())) {
        tvPhrases->edit(item->index());
        return;
    }
    TFormPhraseEdit* dialog = TFormPhraseEdit::getInstance();
    const QString label = item->text();
    dialog->edPhraseTitle->setText(label);
    dialog->frmEdit->setEnabled(true);
    dialog->setPhraseStream(item->data(PhraseLibrary::PhraseRole).toByteArray().toStdString());
    // The library may be read again while the dialog is open.
    const QPersistentModelIndex edited(item->index());
    dialog->setTitleCheck([this, edited](const QString& title) { return library->labelRefusal(edited, title); });
    if (dialog->exec() != QDialog::Accepted)
        return;
    try {
        item = library->itemFromIndex(edited);
        if (!item)
            throw TextError(PhraseLibrary::removedElsewhere(label).toStdString());
        library->setPhrase(item, dialog->edPhraseTitle->text(), dialog->frmEdit->getRtf());
    } catch (const TextError& e) {
        showError(tr("Error al guardar frase.") + "\n" + QString::fromStdString(userErrorText(e)));
    } catch (const std::exception&) {
        showError(tr("Error al guardar frase."));
    }
    reloadPreview();
}

void TFrameConclusionView::labelEditEnded(const QPersistentModelIndex& edited, const QPersistentModelIndex& refused)
{
    QStandardItem* item = library ? library->itemFromIndex(refused.isValid() ? refused : edited) : nullptr;
    if (!item)
        return;
    const bool group = PhraseLibrary::isGroup(item->index());
    if (refused.isValid())
        showError(group ? tr("Debe ingresar un nombre al grupo.") : tr("Debe ingresar un título a la frase."));
    // A new group left without a name is not made.
    if (group && item->text().trimmed().isEmpty()) {
        editLibrary([&] { library->remove(item); });
        updateActions();
    }
}

void TFrameConclusionView::acDelNodeExecute()
{
    QStandardItem* group = selectedItem();
    if (!group || !PhraseLibrary::isGroup(group->index()))
        return;
    traceClick(QStringLiteral("frConclusionView"), acDelNode->text());
    if (QMessageBox::question(this, tr("Atención"), tr("¿Desea eliminar el grupo y sus frases?"),
                              QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    editLibrary([&] { library->remove(group); });
    updateActions();
}

void TFrameConclusionView::acDelItemExecute()
{
    QStandardItem* item = selectedItem();
    if (!item || PhraseLibrary::isGroup(item->index()))
        return;
    traceClick(QStringLiteral("frConclusionView"), acDelItem->text());
    editLibrary([&] { library->remove(item); });
    updateActions();
}

void TFrameConclusionView::acNodeMoveDownExecute()
{
    QStandardItem* item = selectedItem();
    if (!item || PhraseLibrary::isGroup(item->index()))
        return;
    const QPersistentModelIndex moved(item->index());
    editLibrary([&] { library->moveDown(item); });
    tvPhrases->setCurrentIndex(moved);
}

void TFrameConclusionView::acNodeMoveUpExecute()
{
    QStandardItem* item = selectedItem();
    if (!item || PhraseLibrary::isGroup(item->index()))
        return;
    const QPersistentModelIndex moved(item->index());
    editLibrary([&] { library->moveUp(item); });
    tvPhrases->setCurrentIndex(moved);
}
