/*
 * Constructs study views: the study-less constructor always throws, so every usable view holds the
 * study passed to the other constructor.
 */
#include "app/TFrameStudyView.h"

#include "platform/TextError.h"

TFrameStudyView::TFrameStudyView(QWidget* owner) : QWidget(owner)
{
    throw TextError("no debe invocarse este constructor");
}

TFrameStudyView::TFrameStudyView(QWidget* owner, TErgoStudy* study) : QWidget(owner), study(study)
{
}

TFrameStudyView::~TFrameStudyView() = default;
