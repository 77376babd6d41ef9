/*
 * Birth-date field: a line edit with a popup calendar and a red note label placed as a sibling
 * under the same parent. showStored sets the baseline, and while the text still matches it,
 * textToStore returns the stored text verbatim, even when it could not be read. commit rewrites
 * typed text into the regional form, updates the note and emits dateChanged only when the date
 * differs from the last one. refreshNote picks a single note, and showNote grows the window so the
 * note shows in full.
 */
#include "dialogs/BirthDateEdit.h"

#include <QAction>
#include <QCalendarWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>

#include "dialogs/StudyDates.h"

namespace {

// A small calendar leaf for the field's button, in the field's text colour.
QIcon calendarIcon(const QColor& ink)
{
    QPixmap leaf(16, 16);
    leaf.fill(Qt::transparent);
    QPainter p(&leaf);
    p.setPen(ink);
    p.drawRect(1, 2, 13, 12);
    p.fillRect(1, 2, 14, 3, ink);
    // The mark grid sits below the 3-pixel header band: three rows of four 2×1 marks.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            p.fillRect(3 + 3 * column, 7 + 2 * row, 2, 1, ink);
    return QIcon(leaf);
}

QString regionalText(const QDate& date)
{
    return birthDateLocale().toString(date, birthDateFieldFormat());
}

} // namespace

BirthDateEdit::BirthDateEdit(QWidget* parent)
    : QLineEdit(parent), noteLabel(new QLabel(parent)), popup(new QWidget(this, Qt::Popup)),
      calendarWidget(new QCalendarWidget(popup))
{
    setMaxLength(20);
    // A whole date, or the form it is typed in, beside the calendar button.
    setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("00/00/00000")) + 36);
    noteLabel->setObjectName(QStringLiteral("lbBirthDateNote"));
    noteLabel->setWordWrap(true);
    noteLabel->setStyleSheet(QStringLiteral("color: #b00000"));
    noteLabel->hide();

    calendarWidget->setObjectName(QStringLiteral("calBirthDate"));
    calendarWidget->setMinimumDate(QDate(1900, 1, 1));
    calendarWidget->setGridVisible(true);
    auto* popupLayout = new QVBoxLayout(popup);
    popupLayout->setContentsMargins(0, 0, 0, 0);
    popupLayout->addWidget(calendarWidget);
    auto* pick = addAction(calendarIcon(palette().color(QPalette::Text)), QLineEdit::TrailingPosition);
    pick->setObjectName(QStringLiteral("actBirthDateCalendar"));
    connect(pick, &QAction::triggered, this, &BirthDateEdit::showCalendar);
    connect(calendarWidget, &QCalendarWidget::clicked, this, [this](const QDate& picked) {
        popup->hide();
        setDate(picked);
        setFocus();
    });
    // Enter or a double-click in the calendar takes the same path as a single click.
    connect(calendarWidget, &QCalendarWidget::activated, calendarWidget, &QCalendarWidget::clicked);
    // Enter in the field commits, just as leaving the field does.
    connect(this, &QLineEdit::returnPressed, this, &BirthDateEdit::commit);
    useRegionalSetting();
}

void BirthDateEdit::useRegionalSetting()
{
    calendarWidget->setLocale(QLocale());
    retranslate();
}

void BirthDateEdit::retranslate()
{
    // The order of the regional short date, in the program's language:
    // "dd/mm/aaaa", "mm/dd/yyyy".
    const QString format = birthDateFieldFormat();
    // The separator is the first non-letter of the format. A format with none falls back to '/'.
    // For example, with a format "dd.MM.yyyy" and the order d, M, y, the placeholder is
    // "dd.mm.aaaa".
    const auto separator = std::find_if(format.begin(), format.end(), [](QChar c) { return !c.isLetter(); });
    QStringList fields;
    for (const QChar field : dateFieldOrder(birthDateLocale()))
        fields << (field == QLatin1Char('d') ? tr("dd") : field == QLatin1Char('M') ? tr("mm") : tr("aaaa"));
    setPlaceholderText(fields.join(separator == format.end() ? QChar('/') : *separator));
    // The unreadable message quotes the placeholder, so a changed field's note is rebuilt.
    if (changed())
        refreshNote();
}

bool BirthDateEdit::showStored(const QString& stored)
{
    storedText = stored;
    const QDate birth = readBirthDate(stored);
    const bool unreadableStored = !birth.isValid() && !stored.trimmed().isEmpty();
    setText(birth.isValid() ? regionalText(birth) : QString());
    // Taken after setText, so changed() compares against exactly what was shown.
    shownAtStart = text();
    // The loaded date becomes the last date, so the first commit does not emit dateChanged for it.
    lastDate = birth;
    storedNote = unreadableStored ? tr("Fecha de nacimiento: la fecha guardada «%1» no se puede leer; el campo "
                                       "queda vacío y se conserva lo guardado mientras no se elija otra fecha.")
                                        .arg(stored.trimmed())
                                  : QString();
    showNote(storedNote);
    // Only a non-blank stored text that does not read as a date returns false.
    return !unreadableStored;
}

void BirthDateEdit::startEmpty()
{
    showStored(QString());
}

QDate BirthDateEdit::date() const
{
    return readTypedBirthDate(text());
}

void BirthDateEdit::setDate(const QDate& date)
{
    setText(date.isValid() ? regionalText(date) : QString());
    commit();
}

bool BirthDateEdit::unreadable() const
{
    return !text().trimmed().isEmpty() && !date().isValid();
}

bool BirthDateEdit::changed() const
{
    return text().trimmed() != shownAtStart;
}

QString BirthDateEdit::textToStore() const
{
    // An untouched field returns the stored text as it was. A changed field that was cleared
    // returns empty.
    if (!changed())
        return storedText;
    return hasDate() ? formatBirthDate(date()) : QString();
}

QString BirthDateEdit::unreadableMessage() const
{
    return tr("Fecha de nacimiento: «%1» no es una fecha. Escríbala como %2, o deje el campo vacío si no se conoce.")
        .arg(text().trimmed(), placeholderText());
}

void BirthDateEdit::setLatestDate(const QDate& latest)
{
    // An unchanged limit leaves the note alone. A new limit can add or remove the after-study
    // message.
    if (latest == latestDate)
        return;
    latestDate = latest;
    refreshNote();
}

bool BirthDateEdit::afterLatest() const
{
    // An invalid limit turns the check off.
    return latestDate.isValid() && hasDate() && date() > latestDate;
}

QString BirthDateEdit::afterLatestMessage() const
{
    return tr("Fecha de nacimiento: la fecha es posterior a la fecha del estudio.");
}

void BirthDateEdit::showCalendar()
{
    const QDate shown = date();
    // The maximum is reset on each opening, so it follows the current day.
    calendarWidget->setMaximumDate(QDate::currentDate());
    calendarWidget->setSelectedDate(shown.isValid() ? shown : QDate::currentDate());
    popup->adjustSize();
    // The calendar opens just under the field's bottom edge.
    popup->move(mapToGlobal(QPoint(0, height())));
    popup->show();
    calendarWidget->setFocus();
}

void BirthDateEdit::commit()
{
    const QDate read = date();
    // Text that reads as a date but is written differently is replaced by its regional form.
    if (read.isValid() && text() != regionalText(read))
        setText(regionalText(read));
    refreshNote();
    // A valid date cleared or turned unreadable also emits, carrying an invalid QDate.
    if (read != lastDate) {
        lastDate = read;
        emit dateChanged(read);
    }
}

void BirthDateEdit::refreshNote()
{
    // The stored note has priority while the field is untouched. After an edit, only the
    // unreadable message can appear, and the after-study message appears only when no other note
    // does. Example: a readable stored date after the study date shows the after-study message.
    QString note = !changed() ? storedNote : unreadable() ? unreadableMessage() : QString();
    if (note.isEmpty() && afterLatest())
        note = afterLatestMessage();
    showNote(note);
}

void BirthDateEdit::showNote(const QString& text)
{
    noteLabel->setText(text);
    noteLabel->setVisible(!text.isEmpty());
    if (text.isEmpty())
        return;
    // The window grows to show the note whole.
    QWidget* top = window();
    if (top != nullptr && top->layout() != nullptr) {
        // The layout is activated first so the size hints count the note label that was just
        // shown.
        top->layout()->activate();
        const int width = std::max(top->width(), top->sizeHint().width());
        const int height = top->layout()->hasHeightForWidth() ? top->layout()->totalHeightForWidth(width)
                                                               : top->sizeHint().height();
        // expandedTo only grows the window, never shrinks it.
        top->resize(top->size().expandedTo(QSize(width, height)));
    }
}

void BirthDateEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // Leaving for the calendar is not leaving the field.
    if (!popup->isVisible())
        commit();
}

void BirthDateEdit::keyPressEvent(QKeyEvent* event)
{
    // F4 or Alt+Down opens the calendar, and the key does not reach QLineEdit.
    if (event->key() == Qt::Key_F4 || (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier))) {
        showCalendar();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void BirthDateEdit::changeEvent(QEvent* event)
{
    // The placeholder is rebuilt in the new language before the base handler runs.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QLineEdit::changeEvent(event);
}
