#include "impl/SchemeHandler.h"

#include "impl/ResourceJob.h"

namespace cefimpl {

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob* job)
{
    // The job object lives as long as the engine's request; ours follows it.
    auto* resource = new ResourceJob(job);
    resource->start();
}

} // namespace cefimpl
