/*
 * Builds the program's about box: the constructor makes the labels inside one panel, lays them
 * out, reads the product and file versions once, and lets retranslateUi put in every translated
 * text, again on each language change. The two address labels act as links through the event
 * filter. Hovering turns a link blue, and a move over the rest of the panel or leaving the link
 * gives it back the dialog's text colour. A left-button release opens a mail to the support
 * address or the web site through the desktop's handler. fillPattern puts the version strings into
 * the translated pattern without any printf-style formatting.
 */
#include "app/TAboutBox.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "app/ProgramVersion.h"
#include "app/TFrameHome.h"
#include "dialogs/UiSupport.h"

#ifndef HELTRIX_SUPPORT_MAIL
// The build may define its own address, and this default is used only when it does not.
#define HELTRIX_SUPPORT_MAIL "soporte@ostelmar.com"
#endif
#ifndef HELTRIX_WEB_SITE
#define HELTRIX_WEB_SITE "www.ostelmar.com"
#endif

TAboutBox* AboutBox = nullptr;

namespace {

// Fills the "%s" places of a translated pattern in order. The pattern is a
// catalogue text, so it is never handed to a printf-style formatter.
QString fillPattern(QString pattern, const QStringList& values)
{
    int next = 0;
    for (const QString& value : values) {
        const int at = pattern.indexOf(QStringLiteral("%s"), next);
        if (at < 0)
            break;
        pattern.replace(at, 2, value);
        next = at + value.size();
    }
    return pattern;
}

} // namespace

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent)
{
    setObjectName("AboutBox");
    // Takes the context-help button off the title bar.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameShape(QFrame::StyledPanel);
    // Mouse tracking makes moves arrive with no button held, and the filter watches them to clear
    // the link colour when the pointer is over the panel but off both links.
    Panel1->setMouseTracking(true);
    Panel1->installEventFilter(this);

    Image3 = new QLabel(Panel1);
    Image3->setObjectName("Image3");
    Image3->setPixmap(makeHomePicture(QSize(420, 90)));
    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName("ProgramIcon");
    ProgramIcon->setPixmap(makeProgramIcon());
    ApplicationName = new QLabel(Panel1);
    ApplicationName->setObjectName("ApplicationName");
    QFont name = ApplicationName->font();
    name.setBold(true);
    name.setPointSizeF(name.pointSizeF() * 1.5);
    ApplicationName->setFont(name);
    ProductVersion = new QLabel(Panel1);
    ProductVersion->setObjectName("ProductVersion");
    AboutText = new QLabel(Panel1);
    AboutText->setObjectName("AboutText");
    AboutText->setWordWrap(true);
    Label2 = new QLabel(Panel1);
    Label2->setObjectName("Label2");
    Label3 = new QLabel(Panel1);
    Label3->setObjectName("Label3");
    TechSupport = new QLabel(Panel1);
    TechSupport->setObjectName("TechSupport");
    WebSite = new QLabel(Panel1);
    WebSite->setObjectName("WebSite");
    // Both address labels get the hand cursor and the same filter, which tells them apart by
    // pointer.
    for (QLabel* link : {TechSupport, WebSite}) {
        link->setCursor(Qt::PointingHandCursor);
        link->setMouseTracking(true);
        link->installEventFilter(this);
    }
    OKButton = new QPushButton(this);
    OKButton->setObjectName("OKButton");
    // The only button is the default, so Enter closes the box with accept.
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    auto* heading = new QHBoxLayout;
    heading->addWidget(ProgramIcon);
    auto* names = new QVBoxLayout;
    names->addWidget(ApplicationName);
    names->addWidget(ProductVersion);
    heading->addLayout(names, 1);
    auto* links = new QGridLayout;
    links->addWidget(Label2, 0, 0);
    links->addWidget(TechSupport, 0, 1);
    links->addWidget(Label3, 1, 0);
    links->addWidget(WebSite, 1, 1);
    // The address column takes the spare width, so the captions in column 0 stay narrow.
    links->setColumnStretch(1, 1);
    auto* panel = new QVBoxLayout(Panel1);
    panel->addWidget(Image3);
    panel->addLayout(heading);
    panel->addSpacing(6);
    panel->addWidget(AboutText);
    panel->addLayout(links);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Panel1);
    layout->addLayout(buttons);

    std::string product;
    std::string file;
    // Both versions are kept in members, so retranslateUi can rebuild the version line in a new
    // language without reading them again.
    getVersionString("FileVersion", file);
    getVersionString("ProductVersion", product);
    productVersion_ = QString::fromStdString(product);
    fileVersion_ = QString::fromStdString(file);
    ApplicationName->setText(QStringLiteral("Heltrix ECG Portátil"));
    TechSupport->setText(supportAddress());
    WebSite->setText(webSiteAddress());
    // Both links start in the normal text colour and turn blue only under the pointer.
    setLinkColour(TechSupport, false);
    setLinkColour(WebSite, false);
    // Fills every translated text; it must run after the labels exist and after the versions are
    // read.
    retranslateUi();
    AboutText->setMinimumWidth(400);
    // A fixed-size dialog that still fits its texts in every language.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString TAboutBox::supportAddress()
{
    return QStringLiteral(HELTRIX_SUPPORT_MAIL);
}

QString TAboutBox::webSiteAddress()
{
    return QStringLiteral(HELTRIX_WEB_SITE);
}

void TAboutBox::retranslateUi()
{
    setWindowTitle(tr("Acerca de..."));
    // Product version first, file version in brackets; a translation may move the words but must
    // keep the two "%s" in that order.
    ProductVersion->setText(fillPattern(tr("versión %s (%s)"), {productVersion_, fileVersion_}));
    AboutText->setText(tr("Ante cualquier duda o sugerencia comuníquese con nuestro servicio técnico."));
    Label2->setText(tr("Servicio técnico: "));
    Label3->setText(tr("Sitio web: "));
    OKButton->setText(tr("Cerrar"));
}

void TAboutBox::changeEvent(QEvent* event)
{
    // Only a language change rebuilds the texts, and every event still goes on to QDialog.
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QDialog::changeEvent(event);
}

void TAboutBox::setLinkColour(QLabel* label, bool hot)
{
    QPalette palette = label->palette();
    // Not hot means the dialog's own window-text colour, so a link at rest looks like the captions
    // beside it.
    palette.setColor(QPalette::WindowText, hot ? QColor(Qt::blue) : this->palette().color(QPalette::WindowText));
    label->setPalette(palette);
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event)
{
    const bool onLink = watched == TechSupport || watched == WebSite;
    if (onLink && (event->type() == QEvent::Enter || event->type() == QEvent::MouseMove)) {
        // Enter and each move keep the link blue.
        setLinkColour(static_cast<QLabel*>(watched), true);
        // A move over a link must not travel on to the panel, which would
        // take the colour off again.
        if (event->type() == QEvent::MouseMove) {
            event->accept();
            return true;
        }
    } else if ((watched == Panel1 && (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter)) ||
               (onLink && event->type() == QEvent::Leave)) {
        // Leaving a link for the rest of the panel (or for outside the box)
        // takes the colour off both links.
        setLinkColour(TechSupport, false);
        // Both links are cleared at once, since only one can have been hot.
        setLinkColour(WebSite, false);
    } else if (onLink && event->type() == QEvent::MouseButtonRelease &&
               static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == TechSupport)
            openLink(QStringLiteral("mailto:") + supportAddress());
        else
            openLink(webSiteAddress().contains(QStringLiteral("://")) ? webSiteAddress()
                                                                      : QStringLiteral("https://") + webSiteAddress());
        // The release is consumed, so the label does nothing else with it.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TAboutBox::openLink(const QString& url)
{
    // The wait cursor shows for the length of openUrl and goes back when the guard leaves scope.
    WaitCursor wait;
    QDesktopServices::openUrl(QUrl(url));
}
