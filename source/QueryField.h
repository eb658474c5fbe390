// A field of a query: a column of its result bound by name (declared) or by position (one per
// column), read from the row the query stands on.
#pragma once

#include <cstdint>
#include <string>

#include "settings/DataError.h"
#include "source/QueryImpl.h"
#include "source/ResultColumn.h"
#include "source/SqlQuery.h"

namespace mig {

class QueryField final : public SqlField {
  public:
    QueryField(SqlQuery::Impl* q, std::string name, SourceKind kind, bool declared)
        : q_(q), name_(std::move(name)), kind_(kind), declared_(declared) {}

    const std::string& name() const override { return name_; }
    SourceKind kind() const override { return kind_; }
    bool declared() const { return declared_; }
    void bind(int column) { column_ = column; }  // -1: no column of the current result
    // Handed out by name or number: its reads may come at any row.
    void markTaken() { taken_ = true; }
    // A blob's content is read through the connection, which a reader thread would be using.
    bool readsBlob() const;

    bool isNull() const override;
    std::string asString() const override;
    void appendString(std::string& out) const override;
    std::int32_t asInteger() const override;
    double asFloat() const override;
    TDateTime asDateTime() const override;

  private:
    const ResultColumn& column() const;
    DataError error(const std::string& why) const;
    // A read of the current row's value, its failure named with the query and the field.
    template <typename Read>
    auto readValue(Read read) const;
    std::string readBlob(const ResultColumn& c) const;

    SqlQuery::Impl* q_;
    std::string name_;
    SourceKind kind_;
    bool declared_;
    int column_ = -1;
    bool taken_ = false;
};

}  // namespace mig
