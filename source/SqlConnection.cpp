/*
 * Holds one attachment and one read-only transaction, on which the queries prepare and fetch.
 * open() gets the client library's master interface, has attachParameters build the parameter
 * block, attaches and starts the transaction; if attaching or starting fails, releaseAll undoes
 * what was made. close() closes the registered queries, then frees their statements, and only then
 * ends the transaction and the attachment. The connection and its queries report errors through
 * one shared status object, so an error's text is copied out before the status is reset.
 */
#include <firebird/Interface.h>
#include <ibase.h>

#include "base/Messages.h"
#include "source/ConnectionImpl.h"
#include "source/FirebirdLibrary.h"

namespace mig {

using Firebird::CheckStatusWrapper;
using Firebird::IStatus;

std::string statusText(Firebird::IUtil* util, IStatus* status) {
    char buf[2048];
    util->formatStatus(buf, sizeof buf, status);
    return buf;
}

std::string queryError(const std::string& query, const std::string& error) {
    return base::format(msg::QueryError, {{"query", query}, {"error", error}});
}

// Throws only for errors; a status holding just warnings passes. The names given choose the
// message: no query gives the library's bare text, a query alone wraps it, and a query with a
// field names both.
void SqlConnection::Impl::check(CheckStatusWrapper& st, const std::string& query,
                                const std::string& field) {
    if (st.getState() & IStatus::STATE_ERRORS) {
        std::string text = statusText(util, rawStatus);
        // init() wipes the status the text is formatted from, so it must come after statusText.
        st.init();
        if (query.empty()) throw DataError(text);
        if (field.empty()) throw DataError(queryError(query, text));
        throw DataError(base::format(msg::QueryFieldError,
                                     {{"query", query}, {"field", field}, {"error", text}}));
    }
}

// Works from the inside out: transaction, attachment, provider. A successful rollback or detach
// also gives up the interface; after a failed one the reference is still held, and release() drops
// it. Each pointer is nulled, so a second call finds nothing to do.
void SqlConnection::Impl::releaseAll() {
    CheckStatusWrapper st(rawStatus);
    if (transaction) {
        transaction->rollback(&st);  // read-only: nothing to keep
        if (st.getState() & IStatus::STATE_ERRORS) transaction->release();
        st.init();
        transaction = nullptr;
    }
    if (attachment) {
        attachment->detach(&st);
        if (st.getState() & IStatus::STATE_ERRORS) attachment->release();
        st.init();
        attachment = nullptr;
    }
    if (provider) {
        provider->release();
        provider = nullptr;
    }
}

SqlConnection::SqlConnection(ConnectionParams params, Regional regional)
    : impl_(std::make_unique<Impl>()) {
    impl_->params = std::move(params);
    impl_->regional = std::move(regional);
}

SqlConnection::~SqlConnection() {
    close();
}

SqlConnection::Impl& SqlConnection::impl() {
    return *impl_;
}
const Regional& SqlConnection::regional() const {
    return impl_->regional;
}
void SqlConnection::setRegional(Regional regional) {
    impl_->regional = std::move(regional);
}
bool SqlConnection::connected() const {
    return impl_->attachment != nullptr;
}
const ConnectionParams& SqlConnection::params() const {
    return impl_->params;
}

void SqlConnection::setParams(ConnectionParams params) {
    if (impl_->attachment) throw DataError(base::format(msg::ConnectionSettingsWhileConnected));
    // A different client library is loaded at the next open.
    if (params.vendorLib != impl_->params.vendorLib && impl_->master) {
        // The status object belongs to the library being left, so it is disposed here. The null
        // master is what makes open() ask for the library again.
        if (impl_->rawStatus) impl_->rawStatus->dispose();
        impl_->rawStatus = nullptr;
        impl_->master = nullptr;
        impl_->util = nullptr;
    }
    impl_->params = std::move(params);
}

std::vector<unsigned char> attachParameters(Firebird::IMaster* master, const ConnectionParams& p) {
    Firebird::IUtil* util = master->getUtilInterface();
    IStatus* raw = master->getStatus();
    CheckStatusWrapper st(raw);
    Firebird::IXpbBuilder* dpb = nullptr;
    struct Release {
        IStatus* raw;
        // A reference, because the builder is created after this guard: the destructor then sees
        // the later value, also when check() throws.
        Firebird::IXpbBuilder*& dpb;
        ~Release() {
            if (dpb) dpb->dispose();
            raw->dispose();
        }
    } release{raw, dpb};
    const auto check = [&] {
        if (st.getState() & IStatus::STATE_ERRORS) throw DataError(statusText(util, raw));
    };
    dpb = util->getXpbBuilder(&st, Firebird::IXpbBuilder::DPB, nullptr, 0);
    check();
    // The file name and the texts below are UTF-8, as every text of the program: without this
    // the client takes them in the system's code page on Windows, and a database in a folder
    // such as São Paulo is not found.
    dpb->insertTag(&st, isc_dpb_utf8_filename);
    if (!p.userName.empty()) dpb->insertString(&st, isc_dpb_user_name, p.userName.c_str());
    // A password that is set but empty is still sent, unlike an empty user name or role, which is
    // left out.
    if (p.password) dpb->insertString(&st, isc_dpb_password, p.password->c_str());
    if (!p.roleName.empty()) dpb->insertString(&st, isc_dpb_sql_role_name, p.roleName.c_str());
    dpb->insertInt(&st, isc_dpb_sql_dialect, p.sqlDialect);
    if (!p.serverCharSet.empty()) dpb->insertString(&st, isc_dpb_lc_ctype, p.serverCharSet.c_str());
    // A plain path opens the file in this process, with a page cache that does not grow with
    // the rows read.
    if (isLocalDatabasePath(p.database))
        dpb->insertString(&st, isc_dpb_config, kEmbeddedAttachConfig);
    check();
    const unsigned char* bytes = dpb->getBuffer(&st);
    const unsigned length = dpb->getBufferLength(&st);
    check();
    // The bytes belong to the builder, which the guard disposes on return, so the caller gets a
    // copy.
    return std::vector<unsigned char>(bytes, bytes + length);
}

void SqlConnection::open() {
    Impl& d = *impl_;
    if (d.attachment) return;
    if (!d.master) {
        Firebird::IMaster* master = firebirdMaster(d.params.vendorLib);
        d.util = master->getUtilInterface();
        d.rawStatus = master->getStatus();
        // Set last: if loading the library throws, master stays null and the next open() tries
        // again.
        d.master = master;
    }
    const ConnectionParams& p = d.params;
    const std::vector<unsigned char> dpb = attachParameters(d.master, p);
    CheckStatusWrapper st(d.rawStatus);
    try {
        d.provider = d.master->getDispatcher();
        {
            const Utf8ClientTexts utf8;
            d.attachment = d.provider->attachDatabase(
                &st, p.database.c_str(), static_cast<unsigned>(dpb.size()), dpb.data());
        }
        if (st.getState() & IStatus::STATE_ERRORS) {
            std::string text = statusText(d.util, d.rawStatus);
            st.init();
            throw DataError(isLocalDatabasePath(p.database) ? explainEmbeddedFailure(text) : text);
        }

        // Read-only, read committed (or snapshot): the jobs only read.
        const unsigned char isolation[] = {isc_tpb_read_committed, isc_tpb_rec_version};
        // With waitOnLocks and the default isolation the block is version3, read, wait,
        // read_committed, rec_version; for "RepeatableRead" the last two give way to the single
        // item concurrency.
        std::vector<unsigned char> tpb = {
            isc_tpb_version3, isc_tpb_read,
            static_cast<unsigned char>(p.waitOnLocks ? isc_tpb_wait : isc_tpb_nowait)};
        if (p.transIsolation == "RepeatableRead")
            tpb.push_back(isc_tpb_concurrency);
        else
            tpb.insert(tpb.end(), std::begin(isolation), std::end(isolation));
        d.transaction =
            d.attachment->startTransaction(&st, static_cast<unsigned>(tpb.size()), tpb.data());
        d.check(st);
    } catch (...) {
        // Once everything is released attachment is null again, so connected() is false and open()
        // can be retried, with new settings if need be.
        st.init();
        d.releaseAll();
        throw;
    }
}

void SqlConnection::close() {
    Impl& d = *impl_;
    d.takeBack();
    // Cursors go before statements, and both before the transaction and attachment they depend on.
    // The queries stay registered and can be opened again later.
    for (SqlQuery* q : d.queries) q->close();
    for (SqlQuery* q : d.queries) q->releaseStatement();
    d.releaseAll();
}

}  // namespace mig
