#pragma once

#include "core/models/ModelFile.h"

namespace kestrune::cli {

// Progress of a model download on standard error: a bar redrawn in place on a terminal, a line
// per tenth otherwise. The heading names the file once the transfer has begun.
class ProgressDisplay {
public:
    explicit ProgressDisplay(ModelFile file);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    void show(double fraction);

private:
    ModelFile m_file;
    bool m_terminal;
    int m_shown = -1;
};

} // namespace kestrune::cli
