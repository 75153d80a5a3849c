#pragma once

namespace Platform {

// Anything a HANDLE (or HDEVINFO, HDEVNOTIFY) of the layer stands for.
class KernelObject
{
public:
    enum class Kind
    {
        Event,
        File,
        Mutex,
        DeviceInfoSet,
        Notification
    };

    explicit KernelObject(Kind kind) : m_kind(kind) {}
    virtual ~KernelObject() = default;

    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    Kind kind() const { return m_kind; }
    // Called once when the last handle value is removed from the table.
    virtual void onHandleClosed() {}

private:
    Kind m_kind;
};

} // namespace Platform
