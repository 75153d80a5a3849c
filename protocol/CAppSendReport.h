#pragma once

#include "CAppReplyReport.h"

namespace KORCOMM {

// A request to the keyboard; data byte 1 carries the command's parameter.
class CAppSendReport : public CAppReplyReport
{
public:
    CAppSendReport() = default;
    explicit CAppSendReport(quint8 dataLength);
    CAppSendReport(const CAppSendReport& other) = default;
    CAppSendReport& operator=(const CAppSendReport& other) = default;
    ~CAppSendReport() override;
};

} // namespace KORCOMM
