/*
 * Requests reuse all of CAppReplyReport's header handling unchanged.
 */
#include "CAppSendReport.h"

namespace KORCOMM {

CAppSendReport::CAppSendReport(quint8 dataLength) : CAppReplyReport(dataLength) {}

CAppSendReport::~CAppSendReport() = default;

} // namespace KORCOMM
