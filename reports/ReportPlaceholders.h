#pragma once
#include <QString>

#include <functional>

namespace rpt {
class Report;
class ReportObject;
}
class TErgoStudy;
class TfrxCustomGraphicView;

// Puts a report view of a class in place of a placeholder memo of a
// template: nothing when an object of the view's name exists already;
// otherwise the view takes the memo's bounds and frame on the memo's page or
// band, with its pacemaker flag from the study's pacemaker risk factor, and
// the memo grows by one report unit on every side so that its frame
// surrounds the view. A class without a view creates nothing, the memo still
// grows. Answers the view (null when none was made).
TfrxCustomGraphicView* putViewAtPlaceholder(rpt::Report& report, const QString& memoName, const QString& className,
                                            const QString& viewName, TErgoStudy* study);

// Whether the study's pacemaker risk factor (the fifteenth) is set to yes.
bool studyHasPacemaker(TErgoStudy* study);

// Loads a letterhead picture (logo, signature) from its file, read afresh
// every time so that a picture changed under the same name prints new. No
// file chosen: the picture is emptied, nothing left over from an earlier
// report prints. A file that cannot be read hides the picture and is told
// through warn with the warning text before the file name. Objects that are
// not pictures are left alone.
void loadLetterheadPicture(rpt::ReportObject* object, const QString& file, const QString& warning,
                           const std::function<void(const QString&)>& warn);
