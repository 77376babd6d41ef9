#include "dialogs/BirthDateEdit.h"

#include <QLabel>
#include <QLayout>

#include <algorithm>

#include "dialogs/StudyDates.h"

namespace {
// Shown in place of a date: Qt shows the special text while the date is
// the minimum, which lies one day before the earliest date the field takes.
QDate noDate()
{
    return BirthDateEdit::earliestDate().addDays(-1);
}
}  // namespace

BirthDateEdit::BirthDateEdit(QWidget* parent) : QDateEdit(parent), noteLabel(new QLabel(parent))
{
    setCalendarPopup(true);
    setMinimumDate(noDate());
    setSpecialValueText(QStringLiteral(" "));
    noteLabel->setObjectName(QStringLiteral("lbBirthDateNote"));
    noteLabel->setWordWrap(true);
    noteLabel->setStyleSheet(QStringLiteral("color: #b00000"));
    noteLabel->hide();
}

bool BirthDateEdit::showStored(const QString& stored)
{
    storedText = stored;
    const QDate birth = readBirthDate(stored);
    const bool unreadable = !birth.isValid() && !stored.trimmed().isEmpty();
    setDate(birth.isValid() ? birth : noDate());
    shownAtStart = date();
    noteLabel->setText(unreadable ? tr("Fecha de nacimiento: la fecha guardada «%1» no se puede leer; el campo "
                                       "queda vacío y se conserva lo guardado mientras no se elija otra fecha.")
                                        .arg(stored.trimmed())
                                  : QString());
    noteLabel->setVisible(unreadable);
    // The window grows to show the note whole.
    QWidget* top = window();
    if (unreadable && top != nullptr && top->layout() != nullptr) {
        top->layout()->activate();
        const int width = std::max(top->width(), top->sizeHint().width());
        const int height = top->layout()->hasHeightForWidth() ? top->layout()->totalHeightForWidth(width)
                                                               : top->sizeHint().height();
        top->resize(top->size().expandedTo(QSize(width, height)));
    }
    return !unreadable;
}

void BirthDateEdit::startAt(const QDate& start)
{
    storedText.clear();
    setDate(start);
    shownAtStart = date();
    noteLabel->clear();
    noteLabel->hide();
}

bool BirthDateEdit::hasDate() const
{
    return date() >= earliestDate();
}

QString BirthDateEdit::textToStore() const
{
    return changed() && hasDate() ? formatBirthDate(date()) : storedText;
}
