#pragma once
#include <functional>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>

class QWidget;

// Windows that the data and protocol dialogs open but that other parts of the
// program provide (the reference-table editor, the open-study dialog, the
// lead-placement window). Each is set once, at start-up, by whoever builds
// that window; until then the dialogs say plainly that the function is not
// available.
struct DialogServices {
    // Edits one reference list in place under the given title; true when the
    // operator closed the editor with OK.
    std::function<bool(QWidget* parent, const QString& title, std::vector<std::string>& list)> editReferenceList;
    // Lets the operator choose a study; its id, or 0 when cancelled.
    std::function<int(QWidget* parent)> chooseStudy;
    // Shows the lead-placement window (modal or not) and hides it.
    std::function<void(QWidget* parent, bool modal)> showLeadPlacement;
    std::function<void()> hideLeadPlacement;

    // The names of the windows above that nobody has set.
    QStringList missing() const;

    static DialogServices& instance();
};

// Tells the operator that a function of the program is not available yet.
void showNotAvailable(QWidget* parent);
