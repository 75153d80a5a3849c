#pragma once

#include <QtGlobal>

#include <chrono>
#include <condition_variable>
#include <mutex>

// A bounded queue between one producer thread (the HID read thread) and one
// waiting consumer. Slots are built once and reused: storing an element
// copies into the slot. A std::mutex with std::condition_variable (rather
// than QMutex with QWaitCondition) keeps the wait visible to ThreadSanitizer.
template <typename T, quint16 Capacity>
class CSafeRingbuffer
{
    static_assert(Capacity > 0, "a ring buffer needs at least one slot");

public:
    CSafeRingbuffer() = default;
    virtual ~CSafeRingbuffer() = default;

    CSafeRingbuffer(const CSafeRingbuffer&) = delete;
    CSafeRingbuffer& operator=(const CSafeRingbuffer&) = delete;

    // Stores a copy of the element. A full queue drops the new element
    // (discard-when-full) or overwrites the oldest one; both give false.
    bool Put(const T& element)
    {
        bool stored = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Count < Capacity) {
                m_Slots[m_WriteIndex] = element;
                m_WriteIndex = Next(m_WriteIndex);
                ++m_Count;
                stored = true;
            } else if (!m_DiscardWhenFull) {
                m_Slots[m_WriteIndex] = element;
                m_WriteIndex = Next(m_WriteIndex);
                m_ReadIndex = Next(m_ReadIndex);
            }
        }
        m_NotEmpty.notify_all();
        return stored;
    }

    // Takes the oldest element, waiting up to timeoutMs for one to arrive.
    bool Get(T& element, unsigned timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (m_Count == 0) {
            if (timeoutMs == 0) {
                return false;
            }
            const bool arrived = m_NotEmpty.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                                     [this] { return m_Count > 0; });
            if (!arrived) {
                return false;
            }
        }
        element = m_Slots[m_ReadIndex];
        m_ReadIndex = Next(m_ReadIndex);
        if (--m_Count == 0) {
            m_ReadIndex = 0;
            m_WriteIndex = 0;
        }
        return true;
    }

    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Count = 0;
        m_WriteIndex = 0;
        m_ReadIndex = 0;
    }

    void SetDiscardWhenFull(bool discard)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_DiscardWhenFull = discard;
    }

    quint16 GetCount() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Count;
    }

private:
    static quint16 Next(quint16 index) { return quint16((index + 1) % Capacity); }

    T m_Slots[Capacity];
    quint16 m_Count = 0;
    quint16 m_WriteIndex = 0;
    quint16 m_ReadIndex = 0;
    bool m_DiscardWhenFull = true;
    mutable std::mutex m_Mutex;
    std::condition_variable m_NotEmpty;
};
