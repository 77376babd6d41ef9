#include "study/TErgoStudy.h"

#include <algorithm>

#include "platform/TextError.h"
#include "study/IErgoStudyObserver.h"
#include "study/TErgoProtocol.h"
#include "study/TErgoResultSet.h"

TErgoStudy::TErgoStudy() : resultSet(new TErgoResultSet()), protocol(new TErgoProtocol())
{
}

TErgoStudy::~TErgoStudy()
{
    delete protocol;
    delete resultSet;
}

std::string TErgoStudy::getProperty(const std::string& key)
{
    return properties[key];
}

void TErgoStudy::setProperty(const std::string& key, const std::string& value)
{
    properties[key] = value;
}

void TErgoStudy::registerAnalysis(const std::string& name, TErgoAnalysis* analysis)
{
    if (!analyses.emplace(name, analysis).second)
        throw TextError("Ya existe un análisis registrado con el mismo nombre");
}

TErgoAnalysis* TErgoStudy::getAnalysis(const std::string& name) const
{
    auto it = analyses.find(name);
    return it == analyses.end() ? nullptr : it->second;
}

void TErgoStudy::addObserver(IErgoStudyObserver* observer)
{
    observers.push_back(observer);
}

void TErgoStudy::removeObserver(IErgoStudyObserver* observer)
{
    std::erase(observers, observer);
}

void TErgoStudy::notifyChanged()
{
    // By index: an observer may add another while it is told.
    for (std::size_t i = 0; i < observers.size(); ++i)
        observers[i]->onStudyChanged(this);
}

void TErgoStudy::notifyAnalysed()
{
    for (std::size_t i = 0; i < observers.size(); ++i)
        observers[i]->onAnalysesFinished(this);
}
