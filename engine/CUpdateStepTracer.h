#ifndef CUPDATESTEPTRACER_H
#define CUPDATESTEPTRACER_H

// Watches the step chain of CUpdateEngine: every 50 ms single shot the engine
// starts towards slot_ExecStep, and every entry and exit of slot_ExecStep,
// each with the step number at that moment. The engine has no tracer unless
// one is installed (CUpdateEngine::SetStepTracer), so a run without one pays
// a null-pointer test per report and nothing else. The tracer must outlive
// the engine or be removed before it goes.
class CUpdateStepTracer
{
public:
    virtual ~CUpdateStepTracer() = default;

    // A single shot towards slot_ExecStep has just been started.
    virtual void StepScheduled(int step) = 0;
    // slot_ExecStep begins, with m_Step as it finds it.
    virtual void StepEntered(int step) = 0;
    // slot_ExecStep returns, with m_Step as it leaves it.
    virtual void StepLeft(int step) = 0;
};

#endif // CUPDATESTEPTRACER_H
