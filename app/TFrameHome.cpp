/*
 * Builds the start page and draws its pictures with QPainter instead of loading image files: a
 * gradient with grid paper and a repeating synthetic heartbeat for the page, and a rounded tile
 * with a polyline trace for the icon. The constructor nests a frame that fills the window, a grid
 * whose stretching outer rows and columns keep a fixed-size panel centred, and inside the panel a
 * picture label sitting beneath a vertical layout of title labels and buttons. retranslateUi sets
 * the translatable texts and runs again on each language change. bindButton lets a QAction drive a
 * button's state while the button's click triggers the action.
 */
#include "app/TFrameHome.h"

#include <QAction>
#include <QCommandLinkButton>
#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Used both as the panel's fixed size and as the size of the picture drawn for it, so the
// background covers the panel exactly.
constexpr int panelWidth = 500;
constexpr int panelHeight = 375;

// One beat of a stylised lead II complex, x and y in [0, 1] of a beat.
double beatShape(double x)
{
    // A Gaussian bump: it reaches its full height at the centre and falls to height/e, about 0.37
    // of it, one width away on either side.
    auto bump = [](double x, double centre, double width, double height) {
        const double d = (x - centre) / width;
        return height * std::exp(-d * d);
    };
    // Five bumps summed: positive ones at 0.18, 0.40 and 0.68, negative ones at 0.36 and 0.44; the
    // one at 0.40 with height 1.0 sets the peak, so the result stays close to the [0, 1] range the
    // caller scales.
    return bump(x, 0.18, 0.035, 0.12) - bump(x, 0.36, 0.012, 0.10) + bump(x, 0.40, 0.014, 1.0) -
           bump(x, 0.44, 0.014, 0.25) + bump(x, 0.68, 0.06, 0.28);
}

} // namespace

QPixmap makeHomePicture(const QSize& size)
{
    QPixmap picture(size);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0.0, QColor(236, 243, 249));
    sky.setColorAt(1.0, QColor(196, 214, 232));
    p.fillRect(picture.rect(), sky);

    // Millimetre paper in the lower half, 5 mm squares every 20 pixels.
    const int top = static_cast<int>(size.height() * (size.height() > 200 ? 0.68 : 0.35));
    // The paper starts at 68% of the height when the picture is taller than 200 pixels, else at
    // 35%; for the 375-pixel panel that gives a top of 255 and a paper height of 120.
    const QRect paper(0, top, size.width(), size.height() - top);
    p.fillRect(paper, QColor(255, 250, 248, 150));
    // A line every 4 pixels; every fifth one (x a multiple of 20) is drawn 1 pixel wide at alpha
    // 150, the others 0.5 wide at alpha 60.
    for (int x = 0; x < size.width(); x += 4) {
        p.setPen(QPen(QColor(235, 160, 160, x % 20 == 0 ? 150 : 60), x % 20 == 0 ? 1.0 : 0.5));
        p.drawLine(x, paper.top(), x, paper.bottom());
    }
    // Rows are counted from the paper's top, not the picture's, so a heavy line always lies on the
    // paper's upper edge.
    for (int y = paper.top(); y < paper.bottom(); y += 4) {
        p.setPen(QPen(QColor(235, 160, 160, (y - paper.top()) % 20 == 0 ? 150 : 60),
                      (y - paper.top()) % 20 == 0 ? 1.0 : 0.5));
        p.drawLine(paper.left(), y, paper.right(), y);
    }

    QPainterPath trace;
    // With the 375-pixel picture the baseline sits at 255 + 120 × 0.72 = 341.4 and the trace scale
    // is 120 × 0.62 = 74.4, so the 1.0 peak reaches about y = 267, still inside the paper.
    const double baseline = paper.top() + paper.height() * 0.72;
    const double beatWidth = 150.0;
    for (int x = 0; x <= size.width(); ++x) {
        // Each pixel column maps to a phase within a 150-pixel beat; the 40-pixel offset makes x =
        // 0 start at phase 0.27. A 500-pixel picture shows about 3.3 beats.
        const double phase = std::fmod(x + 40.0, beatWidth) / beatWidth;
        const double y = baseline - beatShape(phase) * paper.height() * 0.62;
        // The first column starts the path; every later column extends it.
        if (x == 0)
            trace.moveTo(x, y);
        else
            trace.lineTo(x, y);
    }
    p.setPen(QPen(QColor(20, 40, 70), 1.8));
    p.drawPath(trace);
    return picture;
}

QPixmap makeProgramIcon()
{
    QPixmap icon(64, 64);
    // The transparent fill keeps the corners outside the rounded tile see-through.
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(32, 72, 120));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF trace[] = {{8, 38}, {22, 38}, {26, 33}, {30, 38}, {33, 42}, {37, 14},
                             {41, 50}, {44, 38}, {50, 34}, {56, 38}};
    // The count passed here must match the ten points of the array above.
    p.drawPolyline(trace, 10);
    return icon;
}


TFrameHome::TFrameHome(QWidget* parent) : QFrame(parent)
{
    setObjectName("FrameHome");
    // With the background filled automatically, the Window colour set below paints the area around
    // the centred panel.
    setAutoFillBackground(true);
    QPalette page = palette();
    page.setColor(QPalette::Window, QColor(120, 138, 160));
    setPalette(page);

    auto* outer = new QGridLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    OuterPanel = new QFrame(this);
    OuterPanel->setObjectName("OuterPanel");
    outer->addWidget(OuterPanel, 0, 0);
    // Rows 0 and 2 and columns 0 and 2 take all the spare room, so the panel placed in cell (1, 1)
    // stays in the middle at any window size.
    auto* centring = new QGridLayout(OuterPanel);
    centring->setRowStretch(0, 1);
    centring->setRowStretch(2, 1);
    centring->setColumnStretch(0, 1);
    centring->setColumnStretch(2, 1);

    Panel = new QFrame(OuterPanel);
    Panel->setObjectName("Panel");
    Panel->setFixedSize(panelWidth, panelHeight);
    Panel->setFrameShape(QFrame::StyledPanel);
    centring->addWidget(Panel, 1, 1);

    // The picture label is placed by hand at the panel's origin rather than in the layout, and
    // lower() puts it under the layout's widgets so the labels and buttons draw over it.
    Background = new QLabel(Panel);
    Background->setObjectName("Background");
    Background->setGeometry(0, 0, panelWidth, panelHeight);
    Background->setPixmap(makeHomePicture(QSize(panelWidth, panelHeight)));
    Background->lower();

    auto* content = new QVBoxLayout(Panel);
    content->setContentsMargins(28, 22, 28, 22);
    content->setSpacing(6);
    sLabel1 = new QLabel(Panel);
    sLabel1->setObjectName("sLabel1");
    QFont title = sLabel1->font();
    // The title is 2.2 times the default size and bold; the subtitle below is 1.15 times.
    title.setPointSizeF(title.pointSizeF() * 2.2);
    title.setBold(true);
    sLabel1->setFont(title);
    sLabel1->setStyleSheet("color: #14304f;");
    sLabel2 = new QLabel(Panel);
    sLabel2->setObjectName("sLabel2");
    QFont subtitle = sLabel2->font();
    subtitle.setPointSizeF(subtitle.pointSizeF() * 1.15);
    sLabel2->setFont(subtitle);
    sLabel2->setStyleSheet("color: #2b4a6b;");
    content->addWidget(sLabel1);
    content->addWidget(sLabel2);
    content->addSpacing(14);

    // Each skinned button is at least 30 pixels high and at most 240 wide, so the buttons stay
    // narrower than the 500-pixel panel.
    auto makeButton = [this](const char* name) {
        auto* button = new QPushButton(Panel);
        button->setObjectName(name);
        button->setMinimumHeight(30);
        button->setMaximumWidth(240);
        button->setCursor(Qt::PointingHandCursor);
        return button;
    };
    sButtonNew = makeButton("sButtonNew");
    sButtonOpen = makeButton("sButtonOpen");
    sButtonStudyOrganizer = makeButton("sButtonStudyOrganizer");
    sButtonExit = makeButton("sButtonExit");
    // The buttons are laid out in this order, and the stretch after them pushes them up under the
    // titles.
    for (QPushButton* button : {sButtonNew, sButtonOpen, sButtonStudyOrganizer, sButtonExit})
        content->addWidget(button);
    content->addStretch(1);

    // The plain buttons of the older page stay in the frame, bound like the
    // skinned ones but never shown: the skinned buttons stand in their place.
    auto makeLink = [this](const char* name) {
        auto* button = new QCommandLinkButton(Panel);
        button->setObjectName(name);
        button->hide();
        return button;
    };
    ButtonNew = makeLink("ButtonNew");
    ButtonOpen = makeLink("ButtonOpen");
    ButtonStudyOrganizer = makeLink("ButtonStudyOrganizer");
    ButtonExit = makeLink("ButtonExit");

    // Runs last because it writes to sLabel1, sLabel2 and sButtonExit, which must already exist.
    retranslateUi();
}

// Sets only the titles and the exit button's text; the texts of the other buttons are not set
// here.
void TFrameHome::retranslateUi()
{
    sLabel1->setText(tr("Heltrix ECG"));
    sLabel2->setText(tr("Sistema de ECG de 12 derivaciones"));
    sButtonExit->setText(tr("&Salir"));
}

void TFrameHome::changeEvent(QEvent* event)
{
    // The texts are redone before the base class handles the event.
    if (event->type() == QEvent::LanguageChange)
        retranslateUi();
    QFrame::changeEvent(event);
}

void TFrameHome::bindButton(QAbstractButton* button, QAction* action, bool followText)
{
    // Copies the button, action and flag, so it can run later from the action's signal; it runs
    // once now to start the button in step with the action. It hides the button when the action is
    // invisible but never shows it again.
    auto follow = [button, action, followText] {
        if (followText)
            button->setText(action->text());
        button->setEnabled(action->isEnabled());
        button->setToolTip(action->toolTip());
        button->setStatusTip(action->statusTip());
        if (!action->isVisible())
            button->hide();
    };
    follow();
    // The button is the context of the connection, so the connection ends when the button is
    // destroyed.
    QObject::connect(action, &QAction::changed, button, follow);
    // A click triggers the action; on a checkable action this also toggles its checked state.
    QObject::connect(button, &QAbstractButton::clicked, action, [action] { action->trigger(); });
}
