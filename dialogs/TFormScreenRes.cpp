/*
 * Implements a warning dialog about the screen resolution. It shows a warning icon, the resolution
 * fixed at construction, a recommended minimum, a "do not show again" box and OK, and it stays
 * above other windows. OK traces the click, writes the showResWarning flag as true when the box is
 * checked and the global ergoDatabase exists, and accepts. retranslateUi sets the texts at
 * construction and on each language change.
 */
#include "dialogs/TFormScreenRes.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "dialogs/UiSupport.h"
#include "study/ConfigurationKeys.h"
#include "study/TVclErgoDatabase.h"

TFormScreenRes* FormScreenRes = nullptr;

TFormScreenRes::TFormScreenRes(QWidget* parent, QSize screen) : QDialog(parent)
{
    setObjectName("FormScreenRes");
    // Stays above the program's other windows, so the warning is seen even if shown while they are
    // open.
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    Image1 = new QLabel(this);
    Image1->setObjectName("Image1");
    // The icon comes from the current style at 48 by 48 pixels.
    Image1->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(48, 48));
    Image1->setAlignment(Qt::AlignTop);
    lbWarning = new QLabel(this);
    lbWarning->setObjectName("lbWarning");
    QFont bold = lbWarning->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() * 1.1);
    lbWarning->setFont(bold);
    lbUserRes = new QLabel(this);
    lbUserRes->setObjectName("lbUserRes");
    lbRes = new QLabel(this);
    lbRes->setObjectName("lbRes");
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    cbDisable = new QCheckBox(this);
    cbDisable->setObjectName("cbDisable");
    btOk = new QPushButton(this);
    btOk->setObjectName("btOk");
    btOk->setDefault(true);

    // The default QSize() is invalid, so it means "ask the primary screen". Without a primary
    // screen the text reads "0 x 0".
    if (!screen.isValid()) {
        const QScreen* primary = QGuiApplication::primaryScreen();
        screen = primary != nullptr ? primary->size() : QSize(0, 0);
    }
    // Set once: later screen changes do not update it, and retranslateUi does not touch it.
    lbRes->setText(QString("%1 x %2").arg(screen.width()).arg(screen.height()));

    auto* text = new QGridLayout;
    text->addWidget(lbWarning, 0, 0, 1, 2);
    text->addWidget(lbUserRes, 1, 0);
    text->addWidget(lbRes, 1, 1);
    text->setColumnStretch(1, 1);
    text->addWidget(Label1, 2, 0, 1, 2);
    auto* top = new QHBoxLayout;
    top->addWidget(Image1);
    top->addSpacing(8);
    top->addLayout(text, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(cbDisable);
    bottom->addStretch(1);
    bottom->addWidget(btOk);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addSpacing(10);
    layout->addLayout(bottom);

    connect(btOk, &QPushButton::clicked, this, &TFormScreenRes::btOkClick);
    retranslateUi();
    // A minimum width keeps the word-wrapped recommendation from becoming a tall, narrow column
    // under the fixed-size constraint.
    Label1->setMinimumWidth(380);
    // A fixed-size dialog that still fits its texts in every language.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormScreenRes::retranslateUi()
{
    setWindowTitle(tr("Resolución de pantalla"));
    lbWarning->setText(tr("Advertencia de resolución de pantalla"));
    lbUserRes->setText(tr("La resolución de pantalla de su sistema es: "));
    Label1->setText(tr("Para una correcta visualización de pantalla, la resolución mínima recomendadada es de "
                       "1024x600 para Netbook y 1024x768 para PC de escritorio y Notebook"));
    cbDisable->setText(tr("No volver a mostrar"));
    btOk->setText(tr("Aceptar"));
}

void TFormScreenRes::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}

void TFormScreenRes::btOkClick()
{
    traceClick("fScreenRes", "btOk", "Click ");
    // Only OK with the box checked writes the flag; closing with Esc rejects and stores nothing.
    if (cbDisable->isChecked() && ergoDatabase != nullptr)
        ConfigurationKeys::writeFlag(*ergoDatabase, ConfigurationKeys::showResWarning, true);
    accept();
}
