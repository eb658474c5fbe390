// Table: one open object per physical file, the facade over TableImpl (reading in TableFind.cpp,
// posting in TablePost.cpp and Poster.cpp): each call first reads the family again when an undo
// changed it, and each post happens whole or not at all (PostScope).
#include "paradox/Table.h"

#include <cctype>
#include <map>
#include <mutex>

#include "base/AsciiText.h"
#include "base/Messages.h"
#include "paradox/Backup.h"
#include "paradox/CodePage.h"
#include "paradox/Journal.h"
#include "paradox/SecondaryIndex.h"
#include "paradox/TableImpl.h"

namespace pdx {

using namespace detail;
namespace fs = std::filesystem;

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Table>> open;  // by file identity
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

KeyViolation::KeyViolation() : EngineError(base::format(msg::KeyViolationPlain)) {}

Table::Table(std::unique_ptr<TableImpl> impl) : impl_(std::move(impl)) {}
// Let go, the table's backup counts when its commits changed it, and goes when they did not.
Table::~Table() {
    if (!backedUp_) return;
    try {
        awaitFamilyCopy(*impl_->db);
        settleSessionBackup(impl_->db->path(), backupRoot_);
    } catch (const std::exception&) {
        // the copy stays, not counted: older backups stay too
    }
}

std::shared_ptr<Table> Table::open(const fs::path& dbFile) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::error_code ec;
    if (!fs::exists(dbFile, ec))
        throw EngineError(base::format(msg::FileCannotOpenMissing, {{"file", dbFile.string()}}));
    // The identity of the physical file: an open object keeps its file open, so its identity
    // cannot be handed to another file meanwhile.
    const std::string id = openTableFile(dbFile, File::Mode::ReadOnly)->identity();
    for (auto it = r.open.begin(); it != r.open.end();) {
        if (it->second.expired())
            it = r.open.erase(it);
        else
            ++it;
    }
    if (auto found = r.open.find(id); found != r.open.end())
        if (auto live = found->second.lock()) return live;
    auto table = std::shared_ptr<Table>(new Table(TableImpl::load(dbFile)));
    familyOpenedAgain(*table->impl_->db);
    r.open[table->impl_->identity] = table;
    return table;
}

bool TableImpl::failed() const {
    return failedWithoutFamily || familyFailed(*db);
}

void TableImpl::markFailed() {
    if (!markFamilyFailed(*db)) failedWithoutFamily = true;
}

TableImpl& Table::fresh() const {
    TableImpl& t = *impl_;
    if (familyGeneration(*t.db) == t.generation) return t;
    try {
        auto again = TableImpl::load(t.info.path);
        again->layout = t.layout;  // records made before stay this table's
        again->failedWithoutFamily = t.failedWithoutFamily;  // the family keeps its own
        impl_ = std::move(again);
    } catch (const EngineError&) {
        t.markFailed();  // what the files hold now cannot be read: refuse further writes
        t.generation = familyGeneration(*t.db);
    }
    return *impl_;
}

const TableInfo& Table::info() const {
    return fresh().info;
}

int Table::fieldIndex(std::string_view name) const {
    const auto& fields = fresh().info.fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string f = toWindows1252(fields[i].name, impl_->layout->codePage);
        if (base::equalsIgnoringAsciiCase(f, name)) return static_cast<int>(i);
    }
    return -1;
}

Record Table::blankRecord() const {
    const TableImpl& t = fresh();
    return Record(t.layout,
                  std::vector<std::uint8_t>(static_cast<std::size_t>(t.info.recordSize), 0));
}

std::uint32_t Table::recordCount() const {
    return fresh().chain.records();
}

std::string Table::writeRefusal() const {
    const TableImpl& t = fresh();
    if (t.failed()) return base::format(msg::EarlierWriteFailed, {{"file", t.name}});
    return t.refusal;
}

void Table::scan(const std::function<bool(const Record&, RecordId)>& visit) const {
    const TableImpl& t = fresh();
    t.forEachRecord(
        [&](const std::uint8_t* bytes, RecordId id) { return visit(t.makeRecord(bytes), id); });
}

Record Table::read(RecordId id) const {
    Record record;
    read(id, record);
    return record;
}

void Table::read(RecordId id, Record& into) const {
    const TableImpl& t = fresh();
    if (id.slot >= t.chain.count(id.block))
        throw EngineError(base::format(msg::NoRecordAt,
                                       {{"file", t.name}, {"block", id.block}, {"slot", id.slot}}));
    if (into.layout_ != t.layout) into.layout_ = t.layout;
    into.bytes_.resize(static_cast<std::size_t>(t.info.recordSize));
    std::size_t got = t.db->readAt(t.recordOffset(id.block, id.slot), into.bytes_);
    if (got != into.bytes_.size())
        throw EngineError(base::format(msg::RecordUnreadable, {{"file", t.name}}));
}

void Table::backUpBeforeFirstPost() {
    if (backedUp_) return;
    const SafetyOptions o = safetyOptions();
    if (!o.backup) return;
    const fs::path file = impl_->db->path();
    if (Transaction::current() == nullptr) {
        backupFamilyForSession(file, o.backupFolder);  // the post commits as soon as it returns
    } else {
        // Taken aside while the transaction's posts go into the pages: the files do not change
        // before its commit, which waits for the copy (and fails, writing nothing, without it).
        copyFamilyAside(*impl_->db,
                        [file, folder = o.backupFolder] { backupFamilyForSession(file, folder); });
    }
    backedUp_ = true;
    backupRoot_ = o.backupFolder;
}

void Table::commitPost(PostScope& post) {
    try {
        post.commit();
    } catch (...) {
        impl_->markFailed();  // the post was rolled back: the table in memory is ahead of it
        throw;
    }
}

RecordId Table::insert(const Record& record) {
    TableImpl& t = fresh();
    PostScope post(*t.db);  // the post happens whole or not at all
    backUpBeforeFirstPost();
    const RecordId id = t.insert(record);
    commitPost(post);
    return id;
}

void Table::update(RecordId id, const Record& record) {
    TableImpl& t = fresh();
    PostScope post(*t.db);  // the post happens whole or not at all
    backUpBeforeFirstPost();
    t.update(id, record);
    commitPost(post);
}

bool Table::updateIfUnchanged(RecordId id, const Record& expected, const Record& record) {
    TableImpl& t = fresh();
    PostScope post(*t.db);  // the post happens whole or not at all
    backUpBeforeFirstPost();
    const bool updated = t.update(id, record, &expected.bytes());
    commitPost(post);  // nothing written when the record changed: an empty post
    return updated;
}

std::optional<RecordId> Table::find(int field, const Record& probe) const {
    return fresh().find(field, probe);
}

void Table::flush() {
    fresh();
    impl_->db->flush();
    if (impl_->px) impl_->px->flush();
    for (const auto& si : impl_->secondaries) {
        if (!si->x) continue;
        si->x->db->flush();
        if (si->x->px) si->x->px->flush();
    }
}

}  // namespace pdx
