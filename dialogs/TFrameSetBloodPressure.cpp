/*
 * Builds the blood-pressure entry twice: once as a frame that starts hidden and once as a dialog.
 * Both use the same layout helper and the same check of the typed pair. Each pressure field takes
 * up to three digits and moves focus to the next field once it is full. Accept reads both fields
 * through takePressures; a refused pair raises a warning box and leaves the widget open, while a
 * good pair is stored, onPressure is called and the widget is hidden or accepted. Cancel zeroes
 * the pair and clears the comment before calling onPressure, so the owner reads a 0/0 pair.
 */
#include "dialogs/TFrameSetBloodPressure.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

TFormSetBloodPressure* FormSetBloodPressure = nullptr;

namespace {

// The length limit and the validator keep the text either empty or one to three digits, so its
// value stays within 0 to 999. The validator is parented to the edit and goes away with it.
QLineEdit* pressureEdit(QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setMaxLength(3);
    e->setMaximumWidth(60);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,3}"), e));
    QFont f = e->font();
    f.setPointSizeF(f.pointSizeF() * 1.5);
    f.setBold(true);
    e->setFont(f);
    return e;
}

// Empty text gives 0, which checkPressures then refuses as not greater than zero.
int integerOf(const QLineEdit* e)
{
    bool ok = false;
    const int v = e->text().trimmed().toInt(&ok);
    return ok ? v : 0;
}

// The QVBoxLayout built on w installs itself as w's layout, so this is called once per widget. The
// stage text takes the spare width of the heading row, the comment column takes the spare width of
// the grid, and the stretch pushes both buttons to the right.
void layOut(QWidget* w, QLabel* lblTempStage, QLabel* lblStage, QLabel* l2, QLabel* l3, QLabel* l4, QLineEdit* pas,
            QLineEdit* pad, QLineEdit* comment, QPushButton* ok, QPushButton* cancel)
{
    QFont f = lblStage->font();
    f.setBold(true);
    lblStage->setFont(f);
    lblTempStage->setFont(f);
    auto* head = new QHBoxLayout;
    head->addWidget(lblTempStage);
    head->addWidget(lblStage, 1);
    auto* grid = new QGridLayout;
    grid->addWidget(l2, 0, 0);
    grid->addWidget(l3, 0, 1);
    grid->addWidget(l4, 0, 2);
    grid->addWidget(pas, 1, 0);
    grid->addWidget(pad, 1, 1);
    grid->addWidget(comment, 1, 2);
    grid->setColumnStretch(2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(w);
    layout->addLayout(head);
    layout->addLayout(grid);
    layout->addLayout(buttons);
}

// Reads the pair typed in; a pair that cannot be taken is explained to the
// operator and refused.
bool takePressures(QWidget* owner, const QLineEdit* pas, const QLineEdit* pad, int& systolic, int& diastolic)
{
    // The pair is written through the references before the check, so after a refusal the caller's
    // fields hold the refused values.
    systolic = integerOf(pas);
    diastolic = integerOf(pad);
    const QString refusal = TFrameSetBloodPressure::checkPressures(systolic, diastolic);
    if (refusal.isEmpty())
        return true;
    QMessageBox::warning(owner, QCoreApplication::translate("TFrameSetBloodPressure", "Atención"), refusal);
    return false;
}

} // namespace

// The zero test comes first: 120/0 gets the zero message, 80/120 and 120/120 get the ordering
// message, and 120/80 gives an empty text, which means accepted.
QString TFrameSetBloodPressure::checkPressures(int s, int d)
{
    if (s == 0 || d == 0)
        return QCoreApplication::translate("TFrameSetBloodPressure", "Las presiones ingresadas deben ser mayores a cero");
    if (s <= d)
        return QCoreApplication::translate("TFrameSetBloodPressure",
                                           "La presión sistólica debe ser mayor a la diastólica.");
    return QString();
}

TFrameSetBloodPressure::TFrameSetBloodPressure(QWidget* parent) : QFrame(parent)
{
    setObjectName("FrameSetBloodPressure1");
    setFrameShape(QFrame::StyledPanel);
    lblTempStage = new QLabel(this);
    lblStage = new QLabel(this);
    lblStage->setObjectName("lblStage");
    Label2 = new QLabel(this);
    Label3 = new QLabel(this);
    Label4 = new QLabel(this);
    edPAS = pressureEdit(this, "edPAS");
    edPAD = pressureEdit(this, "edPAD");
    edComment = new QLineEdit(this);
    edComment->setObjectName("edComment");
    btAceptar = new QPushButton(this);
    btAceptar->setObjectName("btAceptar");
    btCancelar = new QPushButton(this);
    btCancelar->setObjectName("btCancelar");
    layOut(this, lblTempStage, lblStage, Label2, Label3, Label4, edPAS, edPAD, edComment, btAceptar, btCancelar);
    connect(edPAS, &QLineEdit::textChanged, this, &TFrameSetBloodPressure::edPASChange);
    connect(edPAD, &QLineEdit::textChanged, this, &TFrameSetBloodPressure::edPADChange);
    connect(btAceptar, &QPushButton::clicked, this, &TFrameSetBloodPressure::btAceptarClick);
    connect(btCancelar, &QPushButton::clicked, this, &TFrameSetBloodPressure::btCancelarClick);
    retranslate();
    // The frame stays hidden until its owner shows it. lblStage gets no text here.
    hide();
}

void TFrameSetBloodPressure::retranslate()
{
    lblTempStage->setText(tr("Etapa: "));
    Label2->setText(tr("PAS"));
    Label3->setText(tr("PAD"));
    Label4->setText(tr("Comentario"));
    btAceptar->setText(tr("Aceptar"));
    btCancelar->setText(tr("Cancelar"));
}

// QFrame has no default button, so Return, Enter and Escape are routed by hand. Every other key
// goes to the base class.
void TFrameSetBloodPressure::keyPressEvent(QKeyEvent* event)
{
    // Aceptar is the frame's default button and Cancelar its cancel button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        btAceptarClick();
    else if (event->key() == Qt::Key_Escape)
        btCancelarClick();
    else
        QFrame::keyPressEvent(event);
}

void TFrameSetBloodPressure::edPASChange()
{
    // Since the field holds at most three characters, three means it is full. A programmatic
    // setText of three digits also moves the focus.
    if (edPAS->text().size() == 3)
        edPAD->setFocus();
}

void TFrameSetBloodPressure::edPADChange()
{
    if (edPAD->text().size() == 3)
        edComment->setFocus();
}

void TFrameSetBloodPressure::btAceptarClick()
{
    // On a refusal the frame stays visible and onPressure is not called.
    if (!takePressures(this, edPAS, edPAD, systolic, diastolic))
        return;
    if (onPressure)
        onPressure();
    hide();
}

void TFrameSetBloodPressure::btCancelarClick()
{
    // The PAS and PAD texts stay as typed; only the comment is cleared.
    systolic = 0;
    diastolic = 0;
    edComment->clear();
    if (onPressure)
        onPressure();
    hide();
}

// ---------------------------------------------------------------------------

TFormSetBloodPressure::TFormSetBloodPressure(QWidget* parent) : QDialog(parent)
{
    setObjectName("FormSetBloodPressure");
    // The title bar has no close button, so the dialog is left through its buttons or through
    // Escape. Escape goes straight to QDialog::reject and skips btCancelClick.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    lblTempStage = new QLabel(this);
    lblStage = new QLabel(this);
    Label2 = new QLabel(this);
    Label3 = new QLabel(this);
    Label4 = new QLabel(this);
    edPAS = pressureEdit(this, "edPAS");
    edPAD = pressureEdit(this, "edPAD");
    edComment = new QLineEdit(this);
    edComment->setObjectName("edComment");
    btStart = new QPushButton(this);
    btStart->setObjectName("btStart");
    // Return in either pressure field presses this default button, which runs btStartClick.
    btStart->setDefault(true);
    btCancel = new QPushButton(this);
    btCancel->setObjectName("btCancel");
    layOut(this, lblTempStage, lblStage, Label2, Label3, Label4, edPAS, edPAD, edComment, btStart, btCancel);
    resize(449, 165);
    connect(edPAS, &QLineEdit::textChanged, this, [this] {
        if (edPAS->text().size() == 3)
            edPAD->setFocus();
    });
    connect(edPAD, &QLineEdit::textChanged, this, [this] {
        if (edPAD->text().size() == 3)
            edComment->setFocus();
    });
    connect(btStart, &QPushButton::clicked, this, &TFormSetBloodPressure::btStartClick);
    connect(btCancel, &QPushButton::clicked, this, &TFormSetBloodPressure::btCancelClick);
    retranslate();
}

void TFormSetBloodPressure::retranslate()
{
    setWindowTitle(tr("Datos del estudio"));
    lblTempStage->setText(tr("Etapa: "));
    Label2->setText(tr("PAS"));
    Label3->setText(tr("PAD"));
    Label4->setText(tr("Comentario"));
    btStart->setText(tr("Aceptar"));
    btCancel->setText(tr("Cancelar"));
}

// Focus goes to PAS on every showing, and the stage text is refreshed from the owner's callback.
// Without that callback the label keeps its earlier text. The fields are not cleared, so the last
// values reappear.
void TFormSetBloodPressure::showEvent(QShowEvent* event)
{
    edPAS->setFocus();
    if (stageText)
        lblStage->setText(stageText());
    QDialog::showEvent(event);
}

void TFormSetBloodPressure::btStartClick()
{
    // A refusal keeps the dialog open.
    if (!takePressures(this, edPAS, edPAD, systolic, diastolic))
        return;
    if (onPressure)
        onPressure();
    accept();
}

void TFormSetBloodPressure::btCancelClick()
{
    systolic = 0;
    diastolic = 0;
    edComment->clear();
    if (onPressure)
        onPressure();
    reject();
}
