/*
 * Lets output be written to a hidden temporary file beside its target and put in place only by
 * commit, so a failed or stopped render leaves the target as it was. The constructor makes the
 * temporary file, checkTarget tests the target path before any writing, open gives a stream on the
 * temporary file, and commit moves it over the target.
 */
#include "PendingFile.h"

#include <mutex>

namespace sorvane::render
{
    namespace
    {
        // juce::TemporaryFile picks its name with the process-wide random
        // number generator, which is not meant for several threads at once.
        std::unique_ptr<juce::TemporaryFile> makeTemporaryFor (const juce::File& target)
        {
            // One mutex for every PendingFile in the process, so batch jobs on several threads
            // name their temporary files one at a time.
            static std::mutex naming;
            const std::lock_guard<std::mutex> lock (naming);
            return std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
        }
    }

    PendingFile::PendingFile (const juce::File& targetFile)
        : target (targetFile),
          temporary (makeTemporaryFor (targetFile))
    {
    }

    Outcome PendingFile::checkTarget (const juce::String& what) const
    {
        // A directory as target, or a missing parent directory, is reported as an output-write
        // failure before anything is created.
        if (target.isDirectory())
            return Outcome::fail (exitOutputWrite, "cannot write " + what + " " + target.getFullPathName() + ": it is a directory");

        if (! target.getParentDirectory().isDirectory())
            return Outcome::fail (exitOutputWrite, "cannot write " + what + " " + target.getFullPathName()
                                                     + ": no such directory " + target.getParentDirectory().getFullPathName());

        return Outcome::ok();
    }

    std::unique_ptr<juce::FileOutputStream> PendingFile::open (juce::String& error) const
    {
        // Always opens the temporary file, never the target itself.
        auto stream = std::make_unique<juce::FileOutputStream> (temporary->getFile());

        if (stream->failedToOpen())
        {
            error = stream->getStatus().getErrorMessage();
            return nullptr;
        }

        return stream;
    }

    bool PendingFile::commit() const
    {
        // Returns false if the temporary file cannot replace the target; callers treat that as a
        // failed write.
        return temporary->overwriteTargetFileWithTemporary();
    }
}
