// Told what a legacy table's layout loses of the values written into it: texts cut to the
// field's size, characters its code page lacks, NULLs that become an empty text or zero.
#pragma once

#include <string_view>

namespace mig {

class LegacyField;

class LossObserver {
  public:
    virtual ~LossObserver() = default;
    // given was longer than the field: stored holds what the field keeps of it.
    virtual void textCut(const LegacyField& field, std::string_view given,
                         std::string_view stored) = 0;
    // The table's code page lacks characters of given: stored is what reads back (same length).
    virtual void charsReplaced(const LegacyField& field, std::string_view given,
                               std::string_view stored) = 0;
    // The source had no value (NULL); written is what the field received instead ("" when the
    // field was left empty).
    virtual void nullWritten(const LegacyField& field, std::string_view written) = 0;
};

}  // namespace mig
