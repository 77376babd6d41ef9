/*
 * Swaps placeholder memos of a report template for graphic views, and fills letterhead pictures
 * before printing. putViewAtPlaceholder creates the view by class name through the object registry
 * and sets its pacemaker flag from studyHasPacemaker. It then hands ownership to the memo's band,
 * else to the memo's page. loadLetterheadPicture reloads a picture object from its file on each
 * call.
 */
#include "reports/ReportPlaceholders.h"

#include "reports/TfrxEcgView.h"
#include "reports/TfrxFullDisclosureView.h"
#include "reports/TfrxSignalView.h"
#include "reports/engine/Report.h"
#include "reports/engine/ReportObjects.h"
#include "study/TErgoStudy.h"

bool studyHasPacemaker(TErgoStudy* study)
{
    if (!study)
        return false;
    auto& factors = study->getRiskFactors();
    // Index 14 is the fifteenth risk factor. A shorter list or a null study reads as no pacemaker,
    // and only state 0 counts as set.
    return factors.size() > 14 && factors[14].state == 0;
}

TfrxCustomGraphicView* putViewAtPlaceholder(rpt::Report& report, const QString& memoName, const QString& className,
                                            const QString& viewName, TErgoStudy* study)
{
    // The classes are registered first so that create() can find the view classes by name.
    TfrxCustomGraphicView::registerViewClasses();
    if (report.findObject(viewName))
        return nullptr;
    rpt::ReportObject* memo = report.findObject(memoName);
    if (!memo)
        return nullptr;
    TfrxCustomGraphicView* made = nullptr;
    // An object that is not a graphic view is destroyed when this pointer goes out of scope.
    std::unique_ptr<rpt::ReportObject> object = rpt::ObjectRegistry::create(className);
    if (auto* view = dynamic_cast<TfrxCustomGraphicView*>(object.get())) {
        const bool pacemaker = studyHasPacemaker(study);
        if (auto* ecg = dynamic_cast<TfrxEcgView*>(view))
            ecg->showPacemaker = pacemaker;
        else if (auto* strip = dynamic_cast<TfrxSignalView*>(view))
            strip->showPacemaker = pacemaker;
        else if (auto* disclosure = dynamic_cast<TfrxFullDisclosureView*>(view))
            disclosure->showPacemaker = pacemaker;
        view->setName(viewName);
        view->setBounds(memo->left(), memo->top(), memo->width(), memo->height());
        view->setFrame(memo->frame());
        made = view;
        // Ownership moves from the registry's pointer into a new one that the band, or else the
        // page, takes over.
        object.release();
        std::unique_ptr<rpt::ReportObject> owned(made);
        if (rpt::Band* band = memo->parentBand())
            band->add(std::move(owned));
        else if (rpt::Page* page = report.pageOf(memo))
            page->add(std::move(owned));
    }
    memo->setBounds(memo->left() - rpt::mmPerUnit, memo->top() - rpt::mmPerUnit, memo->width() + 2 * rpt::mmPerUnit,
                    memo->height() + 2 * rpt::mmPerUnit);
    return made;
}

void loadLetterheadPicture(rpt::ReportObject* object, const QString& file, const QString& warning,
                           const std::function<void(const QString&)>& warn)
{
    auto* picture = dynamic_cast<rpt::Picture*>(object);
    if (!picture)
        return;
    if (file.isEmpty()) {
        picture->clear();
        return;
    }
    if (picture->loadFromFile(file)) {
        picture->setVisible(true);
    } else {
        if (warn)
            warn(warning + file);
        picture->setVisible(false);
    }
}
