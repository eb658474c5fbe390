#include "run/Findings.h"

#include <utility>

#include "base/Messages.h"
#include "legacy/LegacyTable.h"
#include "legacy/LegacyText.h"

namespace mig {

const char* findingKindName(FindingKind kind) {
    switch (kind) {
        case FindingKind::KeyViolation:
            return "key_violation";
        case FindingKind::UnplaceableKey:
            return "unplaceable_key";
        case FindingKind::BadNumber:
            return "bad_number";
        case FindingKind::RefusedTable:
            return "refused_table";
        case FindingKind::Cut:
            return "cut";
        case FindingKind::ReplacedChar:
            return "replaced_char";
        case FindingKind::Error:
            return "error";
    }
    return "error";
}

namespace {

FindingKind kindOf(LegacyErrorKind kind) {
    switch (kind) {
        case LegacyErrorKind::KeyViolation:
            return FindingKind::KeyViolation;
        case LegacyErrorKind::UnplaceableKey:
            return FindingKind::UnplaceableKey;
        case LegacyErrorKind::BadNumber:
            return FindingKind::BadNumber;
        case LegacyErrorKind::TableRefused:
            return FindingKind::RefusedTable;
        case LegacyErrorKind::BadValue:
            return FindingKind::Error;
    }
    return FindingKind::Error;
}

// An error's text in a finding. The row is in the finding's own columns, so the message goes
// without it; a note said after the row (rows a failed commit did not keep) keeps the text
// whole, row and all.
std::string detailOf(const std::exception& error) {
    const auto* data = dynamic_cast<const DataError*>(&error);
    if (data == nullptr || !data->note().empty()) return error.what();
    return data->message();
}

// The finding's row columns from a row's place (none before the first row).
void placeAt(Finding& finding, const RowPlace& place) {
    if (place.row <= 0) return;
    finding.sourceRow = place.row;
    finding.sourceKey = place.code;
    finding.rowKind = place.kind;
}

// A value (Windows-1252) in quotes, as UTF-8.
std::string quoted(std::string_view text) {
    std::string out = windows1252ToUtf8(text);
    out.insert(out.begin(), '\'');
    out.push_back('\'');
    return out;
}

}  // namespace

Findings::Findings(bool skipFailingRows, FindingSink* sink) : skip_(skipFailingRows), sink_(sink) {}

void Findings::setMessageRewrite(std::function<std::string(std::string_view)> rewrite) {
    rewrite_ = std::move(rewrite);
}

std::string Findings::rewrite(std::string_view message) const {
    return rewrite_ ? rewrite_(message) : std::string(message);
}

void Findings::startJob(std::string job) {
    job_ = std::move(job);
    lossByField_.clear();  // the fields of the last job's tables are gone
    row_ = nullptr;
    ended_ = RowPlace{};
    outcome_ = RunSummary{};
    stopRecorded_ = false;
}

void Findings::jobFailed(const std::exception& error) {
    row_ = nullptr;  // the run, and the row it pointed at, is gone
    if (stopRecorded_) return;
    stopRecorded_ = true;
    std::string message = rewrite(detailOf(error));
    const auto* legacy = dynamic_cast<const LegacyError*>(&error);
    const bool refused = legacy != nullptr && legacy->kind() == LegacyErrorKind::TableRefused;
    if (refused)
        ++refusedTables_;
    else if (legacy != nullptr)
        ++failedRows_;  // a failing row that stopped a run no observer watched
    else
        ++otherStops_;
    Finding f =
        at(legacy != nullptr ? legacy->table() : std::string(),
           legacy != nullptr && !refused ? legacy->field() : std::string(),
           legacy != nullptr ? kindOf(legacy->kind()) : FindingKind::Error, std::move(message));
    // The row the error stopped, when it says so (the row the run ended at).
    if (const auto* data = dynamic_cast<const DataError*>(&error); data != nullptr)
        placeAt(f, data->place());
    add(std::move(f));
}

Finding Findings::at(std::string table, std::string field, FindingKind kind,
                     std::string detail) const {
    Finding f;
    f.job = job_;
    if (row_ != nullptr && row_->number > 0)
        placeAt(f, row_->place());
    else if (row_ == nullptr)
        placeAt(f, ended_);
    f.table = std::move(table);
    f.field = std::move(field);
    f.kind = kind;
    f.detail = std::move(detail);
    return f;
}

void Findings::add(Finding finding) {
    ++counts_[static_cast<std::size_t>(finding.kind)];
    if (sink_ != nullptr) sink_->add(finding);
    if (finding.kind != FindingKind::Cut && finding.kind != FindingKind::ReplacedChar &&
        listed_.size() < kListedFailures)
        listed_.push_back(std::move(finding));
}

void Findings::runStarted(const SourceRow& row) {
    row_ = &row;
    lossByField_.clear();  // each run opens its tables anew
    ended_ = RowPlace{};
    stopRecorded_ = false;
}

bool Findings::rowFailed(const LegacyError& error) {
    ++failedRows_;
    Finding f = at(error.table(), error.field(), kindOf(error.kind()), rewrite(detailOf(error)));
    f.skipped = skip_;
    if (skip_) {
        ++skippedRows_;
        ++skippedCounts_[static_cast<std::size_t>(f.kind)];
    }
    add(std::move(f));
    // A row that is not skipped stops the run, and has said so here already.
    if (!skip_) stopRecorded_ = true;
    return skip_;
}

void Findings::runEnded(const SourceRow& row, const RunSummary& outcome) {
    outcome_ = outcome;
    ended_ = row.number > 0 ? row.place() : RowPlace{};
    row_ = nullptr;
}

Findings::Loss& Findings::lossOf(const LegacyField& field, LossKind kind) {
    Loss*& known = lossByField_[{&field, kind}];
    if (known == nullptr)
        known = &losses_[LossKey{job_, field.table().tableName(), field.name(), kind}];
    return *known;
}

void Findings::loss(const LegacyField& field, LossKind kind, std::string example) {
    Loss& l = lossOf(field, kind);
    ++l.count;
    if (l.examples.size() < kExamples) l.examples.push_back(std::move(example));
}

void Findings::textCut(const LegacyField& field, std::string_view given, std::string_view stored) {
    std::string example = quoted(given) + " -> " + quoted(stored);
    add(at(field.table().tableName(), field.name(), FindingKind::Cut,
           base::format(msg::FindingCut, {{"size", stored.size()}, {"example", example}})));
    loss(field, LossKind::Cut, std::move(example));
}

void Findings::charsReplaced(const LegacyField& field, std::string_view given,
                             std::string_view stored) {
    std::string which;
    for (std::size_t i = 0; i < given.size() && i < stored.size(); ++i) {
        if (given[i] == stored[i]) continue;
        const std::string pair = base::format(
            msg::ReplacedCharAs, {{"given", windows1252ToUtf8(std::string_view(&given[i], 1))},
                                  {"stored", windows1252ToUtf8(std::string_view(&stored[i], 1))}});
        if (which.find(pair) != std::string::npos) continue;
        which += (which.empty() ? "" : ", ") + pair;
    }
    std::string example = quoted(given) + " -> " + quoted(stored) + " (" + which + ")";
    add(at(field.table().tableName(), field.name(), FindingKind::ReplacedChar,
           base::format(msg::FindingCharsReplaced, {{"example", example}})));
    loss(field, LossKind::ReplacedChar, std::move(example));
}

void Findings::nullWritten(const LegacyField& field, std::string_view written) {
    Loss& l = lossOf(field, LossKind::Null);
    ++l.count;
    if (l.examples.size() >= kExamples) return;
    // The summary names the value a NULL became, not the row.
    l.examples.push_back(written.empty() ? base::format(msg::NullWrittenEmpty) : quoted(written));
}

}  // namespace mig
