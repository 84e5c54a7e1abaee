#pragma once

#include "Outcome.h"

namespace sorvane::render
{
    // The output side of a job: a temporary file beside the target that only
    // replaces the target once it is complete, and is removed otherwise.
    class PendingFile
    {
    public:
        explicit PendingFile (const juce::File& target);

        // Checks that the target can be written: its folder exists and it is
        // not itself a folder. The file is only created by open().
        Outcome checkTarget (const juce::String& what) const;

        // Opens the temporary file for writing.
        std::unique_ptr<juce::FileOutputStream> open (juce::String& error) const;

        const juce::File& getTemporary() const noexcept   { return temporary->getFile(); }
        const juce::File& getTarget() const noexcept      { return target; }

        bool commit() const;

    private:
        juce::File target;
        std::unique_ptr<juce::TemporaryFile> temporary;
    };
}
