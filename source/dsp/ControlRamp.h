#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>

// A linear control ramp with the behaviour of a linear juce::SmoothedValue,
// except that a new target within float precision of the current one (FLT_MIN
// absolute or FLT_EPSILON relative; non-finite values only when identical) is
// ignored, so parameter jitter never restarts a glide. The last step lands
// exactly on the target.
class ControlRamp
{
public:
    void reset (int numSteps) noexcept
    {
        stepsToTarget = numSteps;
        setCurrentAndTargetValue (target);
    }

    void setCurrentAndTargetValue (float newValue) noexcept
    {
        target = current = newValue;
        countdown = 0;
    }

    void setTargetValue (float newValue) noexcept
    {
        if (isApproximatelyEqual (newValue, target))
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (newValue);
            return;
        }

        target = newValue;
        countdown = stepsToTarget;
        step = (target - current) / static_cast<float> (countdown);
    }

    float getNextValue() noexcept
    {
        if (! isSmoothing())
            return target;

        --countdown;

        if (isSmoothing())
            current += step;
        else
            current = target;

        return current;
    }

    bool isSmoothing() const noexcept        { return countdown > 0; }
    float getCurrentValue() const noexcept   { return current; }
    float getTargetValue() const noexcept    { return target; }

    static bool isApproximatelyEqual (float a, float b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const auto difference = std::abs (a - b);
        return difference <= FLT_MIN
            || difference <= FLT_EPSILON * std::max (std::abs (a), std::abs (b));
    }

private:
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int countdown = 0, stepsToTarget = 0;
};
