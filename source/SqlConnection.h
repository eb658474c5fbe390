// The connection to the source database: the client library loaded, one attachment, and the
// settings it is made with.
#pragma once

#include <memory>
#include <vector>

#include "settings/Settings.h"

namespace Firebird {
class IMaster;
}

namespace mig {

// The parameters an attachment with these settings carries (the database parameter block), as
// the client library's builder makes them. DataError when the builder fails.
std::vector<unsigned char> attachParameters(Firebird::IMaster* master,
                                            const ConnectionParams& params);

class SqlConnection {
  public:
    SqlConnection(ConnectionParams params, Regional regional);
    ~SqlConnection();
    SqlConnection(const SqlConnection&) = delete;
    SqlConnection& operator=(const SqlConnection&) = delete;

    // Loads the client library and attaches; does nothing when connected. A failure throws
    // DataError with the client library's text and leaves the connection closed and usable.
    void open();
    void close();  // closes every query on it first
    bool connected() const;

    // New settings for the next open, e.g. after a failed login; DataError while connected.
    void setParams(ConnectionParams params);
    const ConnectionParams& params() const;

    const Regional& regional() const;
    // The formats the fields' reads use from now on.
    void setRegional(Regional regional);
    struct Impl;
    Impl& impl();

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace mig
