// The uuid ledger (util/uuid_ledger.hpp) over the PST reader's node ids: the one the root state keeps.
#pragma once

#include "file_format/pst/utf8/ndb/node_id.hpp"
#include "util/uuid_ledger.hpp"

namespace velmor::api {

using UuidLedger = util::BasicUuidLedger<file_format::pst::utf8::ndb::NodeId>;
using UuidLedgerPstAddress = util::UuidLedgerPstAddress;
using UuidLedgerFolderAddress = util::UuidLedgerFolderAddress<file_format::pst::utf8::ndb::NodeId>;
using UuidLedgerMessageAddress = util::UuidLedgerMessageAddress<file_format::pst::utf8::ndb::NodeId>;
using UuidLedgerAttachmentAddress = util::UuidLedgerAttachmentAddress<file_format::pst::utf8::ndb::NodeId>;

}  // namespace velmor::api
