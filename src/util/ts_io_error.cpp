/*
 * Builds the error values that are shown to the page, each a kind name plus a message. Errors that
 * come from errno get their kind from a fixed table and their text from the system, with the
 * number appended. The other two constructors have no errno behind them, so their messages carry
 * no number.
 */
#include "util/ts_io_error.hpp"

#include <cerrno>
#include <cstring>

#include "util/utf8.hpp"

namespace velmor::util {

std::string TSIoError::kind_from_errno(int e) {
  switch (e) {
    case ENOENT: return "NotFound";
    case EPERM:
    // Both permission errors share one kind; the number in the message still tells them apart.
    case EACCES: return "PermissionDenied";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case EHOSTUNREACH: return "HostUnreachable";
    case ENETUNREACH: return "NetworkUnreachable";
    case ECONNABORTED: return "ConnectionAborted";
    case ENOTCONN: return "NotConnected";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case ENETDOWN: return "NetworkDown";
    case EPIPE: return "BrokenPipe";
    case EEXIST: return "AlreadyExists";
    // EWOULDBLOCK has the same value as EAGAIN on Linux, so a case of its own would be a duplicate
    // label and not compile.
    case EAGAIN: return "WouldBlock";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ELOOP: return "FilesystemLoop";
    case ESTALE: return "StaleNetworkFileHandle";
    case EINVAL: return "InvalidInput";
    case ETIMEDOUT: return "TimedOut";
    case ENOSPC: return "StorageFull";
    case ESPIPE: return "NotSeekable";
    case EDQUOT: return "QuotaExceeded";
    case EFBIG: return "FileTooLarge";
    case EBUSY: return "ResourceBusy";
    case ETXTBSY: return "ExecutableFileBusy";
    case EDEADLK: return "Deadlock";
    case EXDEV: return "CrossesDevices";
    case EMLINK: return "TooManyLinks";
    case ENAMETOOLONG: return "InvalidFilename";
    case E2BIG: return "ArgumentListTooLong";
    case EINTR: return "Interrupted";
    case ENOSYS: return "Unsupported";
    case ENOMEM: return "OutOfMemory";
    case EINPROGRESS: return "InProgress";
    // An errno without a case is not lost: EIO, 5 on Linux, gives this kind, and from_errno still
    // ends its message with "(os error 5)".
    default: return "Uncategorized";
  }
}

TSIoError TSIoError::from_errno(int e) {
  // strerror speaks the process locale, whose character set need not be UTF-8 ("Permission non accord\xE9e" in
  // fr_FR.ISO-8859-1); the message is page text, so it is made UTF-8 here.
  return TSIoError{kind_from_errno(e), lossy_utf8(std::strerror(e)) + " (os error " + std::to_string(e) + ")"};
}

TSIoError TSIoError::unexpected_eof() { return TSIoError{"UnexpectedEof", "failed to fill whole buffer"}; }

// Gives the same kind as EINVAL, but the caller's text is taken unchanged, so it must already be
// UTF-8.
TSIoError TSIoError::invalid_input(std::string message) { return TSIoError{"InvalidInput", std::move(message)}; }

}  // namespace velmor::util
