// A query's rows read ahead on a thread of its own, into a bounded ring of the client library's
// output messages: each row is fetched once, straight into its slot, and the query's fields read
// it there.
//
// The connection is used by one thread at a time. A query hands its open cursor over to a
// RowReader; from then until the end of data, a fetch error or a stop, only the reader thread
// calls the client library on that connection (fetchNext on the cursor, with a status object of
// its own). The run's thread touches the connection only before the hand-over and after the
// reader has finished: stop() and the destructor join the reader before they return, and the
// connection ends a query's read-ahead before it is used for anything else
// (SqlConnection::Impl::takeBack). A query whose BLOB column's field was taken is never handed
// over: reading a blob's content is a call on the connection, made while the run maps the row. A
// blob field taken after the hand-over ends the read-ahead before it reads the row.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Firebird {
class IMaster;
class IResultSet;
class IStatus;
}  // namespace Firebird

namespace mig {

class RowReader {
  public:
    // Starts fetching from cursor, whose rows are messageLength bytes, into a ring of `rows`
    // rows. A failing fetch is told as an error of the query named query. slotsHeldBack (tests
    // only): slots the reader counts as still in use, to make it wait for room it has.
    RowReader(Firebird::IMaster* master, Firebird::IResultSet* cursor, std::size_t messageLength,
              std::size_t rows, std::string query, std::size_t slotsHeldBack = 0);
    ~RowReader();
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // The next row's message, valid until the following call (or the reader's end); nullptr at
    // the end of data. A failing fetch throws DataError at the row where it happened, after the
    // rows fetched before it. The wait for a row never outlasts the reader: a reader that ends
    // (whatever ends it) says so, and one that waits for room in the ring while the run waits for
    // its rows (neither would move again) ends the wait with a DataError. A reader that is
    // fetching (a slow statement) is waited for as long as it takes.
    const unsigned char* next();

    // Ends the reader (after the fetch it may be in) and waits for it: the connection is the
    // caller's again. Rows not taken are dropped.
    void stop();

  private:
    enum class State { Reading, End, Failed, Stopped };

    void read();  // the reader thread
    void fetchAll(Firebird::IStatus* status);
    unsigned char* slot(std::uint64_t row);
    // The run's wait for rows (the lock held); throws DataError when the reader waits for room
    // it was given.
    void awaitRows(std::unique_lock<std::mutex>& lock);

    Firebird::IMaster* master_;
    Firebird::IResultSet* cursor_;
    std::size_t slotWords_;
    std::size_t rows_;
    std::string query_;
    std::size_t slotsHeldBack_;
    std::vector<std::uint64_t> ring_;  // aligned message buffers, slotWords_ each

    std::mutex mutex_;
    std::condition_variable rowReady_;  // the run waits for a row, the end or an error
    std::condition_variable roomMade_;  // the reader waits for a free slot or a stop
    // Guarded by mutex_:
    std::uint64_t fetched_ = 0;   // rows in the ring so far, from the first
    std::uint64_t released_ = 0;  // rows the run is done with (their slots are free)
    State state_ = State::Reading;
    // Set under the lock; also read without it between the fetches of a group, so that a stop
    // waits for one fetch at most.
    std::atomic<bool> stopAsked_{false};
    bool runWaiting_ = false;
    std::uint64_t wanted_ = 0;  // fetched_ the waiting run is woken at
    bool readerWaiting_ = false;
    std::uint64_t readerWaits_ = 0;  // times the reader has decided to wait for room
    std::string error_;

    // The run's thread only:
    std::uint64_t taken_ = 0;        // rows handed out by next()
    std::uint64_t known_ = 0;        // fetched_ as last seen
    std::uint64_t lastRelease_ = 0;  // released_ as last set

    std::thread thread_;  // last: started once everything above is ready
};

}  // namespace mig
