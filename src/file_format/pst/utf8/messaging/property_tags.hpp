// The property ids this program reads and writes, by their [MS-OXPROPS] names (PidTag... without the
// prefix and without the type). The reader, the compactor's node copy and the synthetic mailbox writer all
// name properties from here, never by a bare number.
#pragma once

#include "file_format/pst/utf8/ltp/property_id.hpp"

namespace velmor::file_format::pst::utf8::tags {

using ltp::PropertyId;

// The name-to-id map (its own property context).
inline constexpr PropertyId kNameidBucketCount{0x0001};
inline constexpr PropertyId kNameidStreamGuid{0x0002};
inline constexpr PropertyId kNameidStreamEntry{0x0003};
inline constexpr PropertyId kNameidStreamString{0x0004};
inline constexpr PropertyId kNameidBucketBase{0x1000};  // the first of the hash buckets

// Messages.
inline constexpr PropertyId kImportance{0x0017};
inline constexpr PropertyId kMessageClass{0x001A};
inline constexpr PropertyId kPriority{0x0026};
inline constexpr PropertyId kSensitivity{0x0036};
inline constexpr PropertyId kSubject{0x0037};
inline constexpr PropertyId kClientSubmitTime{0x0039};
inline constexpr PropertyId kSentRepresentingName{0x0042};
inline constexpr PropertyId kSentRepresentingAddressType{0x0064};
inline constexpr PropertyId kSentRepresentingEmailAddress{0x0065};
inline constexpr PropertyId kConversationTopic{0x0070};
inline constexpr PropertyId kSenderName{0x0C1A};
inline constexpr PropertyId kSenderAddressType{0x0C1E};
inline constexpr PropertyId kSenderEmailAddress{0x0C1F};
inline constexpr PropertyId kDisplayBcc{0x0E02};
inline constexpr PropertyId kDisplayCc{0x0E03};
inline constexpr PropertyId kDisplayTo{0x0E04};
inline constexpr PropertyId kMessageDeliveryTime{0x0E06};
inline constexpr PropertyId kMessageFlags{0x0E07};
inline constexpr PropertyId kMessageSize{0x0E08};
inline constexpr PropertyId kHasAttachments{0x0E1B};
inline constexpr PropertyId kBody{0x1000};
inline constexpr PropertyId kBodyHtml{0x1013};
inline constexpr PropertyId kInternetMessageId{0x1035};
inline constexpr PropertyId kCreationTime{0x3007};
inline constexpr PropertyId kLastModificationTime{0x3008};
inline constexpr PropertyId kInternetCodepage{0x3FDE};

// Recipients (rows of a message's recipient table).
inline constexpr PropertyId kRecipientType{0x0C15};
inline constexpr PropertyId kResponsibility{0x0E0F};
inline constexpr PropertyId kRowId{0x3000};
inline constexpr PropertyId kAddressType{0x3002};
inline constexpr PropertyId kEmailAddress{0x3003};
inline constexpr PropertyId kDisplayType{0x3900};
inline constexpr PropertyId kSmtpAddress{0x39FE};
inline constexpr PropertyId kRecipientDisplayName{0x5FF6};

// Attachments.
inline constexpr PropertyId kAttachSize{0x0E20};
inline constexpr PropertyId kAttachDataBinary{0x3701};  // data, or a reference to an embedded message
inline constexpr PropertyId kAttachExtension{0x3703};
inline constexpr PropertyId kAttachFilename{0x3704};    // often an 8.3 name
inline constexpr PropertyId kAttachMethod{0x3705};
inline constexpr PropertyId kAttachLongFilename{0x3707};
inline constexpr PropertyId kRenderingPosition{0x370B};
inline constexpr PropertyId kAttachMimeTag{0x370E};
inline constexpr PropertyId kAttachmentFlags{0x7FFD};

// Folders.
inline constexpr PropertyId kContentCount{0x3602};
inline constexpr PropertyId kContentUnreadCount{0x3603};
inline constexpr PropertyId kSubfolders{0x360A};
inline constexpr PropertyId kContainerClass{0x3613};

// Any object.
inline constexpr PropertyId kRecordKey{0x0FF9};
inline constexpr PropertyId kDisplayName{0x3001};

// The message store.
inline constexpr PropertyId kValidFolderMask{0x35DF};
inline constexpr PropertyId kIpmSubtreeEntryId{0x35E0};
inline constexpr PropertyId kIpmWastebasketEntryId{0x35E3};
inline constexpr PropertyId kPstLrNoRestrictions{0x6633};

// Table rows' own columns in a PST.
inline constexpr PropertyId kLtpRowId{0x67F2};
inline constexpr PropertyId kLtpRowVer{0x67F3};

}  // namespace velmor::file_format::pst::utf8::tags
