/*
 * Keeps one Win32 error number per thread and translates numbers in two directions: to a text for
 * messages, and from errno to the Win32 number. The functions do not call one another, so a caller
 * that has an errno value converts it first and then stores or returns the result itself.
 */
#include "platform/winerror.h"

#include <cerrno>
#include <cstring>

namespace zub {

namespace {
// One slot per thread, so a failure in one thread cannot replace the reason another is about to
// read. It starts as success in each new thread.
thread_local DWORD last_error = ERROR_SUCCESS;
}

DWORD GetLastError() { return last_error; }

// Nothing here resets the slot after a success, so it is meaningful only right after a call that
// reported failure.
void SetLastError(DWORD code) { last_error = code; }

std::string win32_error_text(DWORD code) {
  switch (code) {
    case ERROR_SUCCESS: return "the operation completed successfully";
    case ERROR_FILE_NOT_FOUND: return "the system cannot find the file specified";
    case ERROR_PATH_NOT_FOUND: return "the system cannot find the path specified";
    case ERROR_ACCESS_DENIED: return "access is denied";
    case ERROR_INVALID_HANDLE: return "the handle is invalid";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return "not enough memory";
    case ERROR_INVALID_DATA: return "the data is invalid";
    case ERROR_WRITE_FAULT: return "the system cannot write to the device";
    case ERROR_READ_FAULT: return "the system cannot read from the device";
    case ERROR_NOT_SUPPORTED: return "the request is not supported";
    case ERROR_BAD_NETPATH: return "the network path was not found";
    case ERROR_INVALID_PARAMETER: return "the parameter is incorrect";
    case ERROR_BROKEN_PIPE: return "the pipe has been ended";
    case ERROR_SEM_TIMEOUT: return "the time limit expired";
    case ERROR_INVALID_NAME: return "the name is not valid";
    // ENOTEMPTY becomes this number in win32_from_errno, so a directory that still has entries is
    // described in registry terms.
    case ERROR_DIR_NOT_EMPTY: return "the key has subkeys";
    case ERROR_ALREADY_EXISTS: return "the object already exists";
    case ERROR_BAD_PIPE: return "the pipe state is invalid";
    case ERROR_PIPE_BUSY: return "all pipe instances are busy";
    case ERROR_NO_DATA: return "the pipe is being closed";
    case ERROR_PIPE_NOT_CONNECTED: return "no process is on the other end of the pipe";
    case ERROR_MORE_DATA: return "more data is available";
    case ERROR_PIPE_CONNECTED: return "there is a process on the other end of the pipe";
    case ERROR_OPERATION_ABORTED: return "the operation was aborted";
    case ERROR_KEY_DELETED: return "the key has been marked for deletion";
    case ERROR_INVALID_SERVICE_CONTROL: return "the requested control is not valid for this service";
    case ERROR_SERVICE_REQUEST_TIMEOUT: return "the service did not respond to the control in time";
    case ERROR_SERVICE_NO_THREAD: return "a thread could not be created for the service";
    case ERROR_SERVICE_ALREADY_RUNNING: return "an instance of the service is already running";
    case ERROR_SERVICE_DOES_NOT_EXIST: return "the specified service does not exist as an installed service";
    case ERROR_SERVICE_CANNOT_ACCEPT_CTRL: return "the service cannot accept control messages at this time";
    case ERROR_SERVICE_NOT_ACTIVE: return "the service has not been started";
    case ERROR_FAILED_SERVICE_CONTROLLER_CONNECT:
      return "the service process could not connect to the service controller";
    case ERROR_SERVICE_SPECIFIC_ERROR: return "the service has returned a service-specific error code";
    case ERROR_SERVICE_EXISTS: return "the specified service already exists";
    case ERROR_INVALID_SERVICE_NAME: return "the name is not a valid service name";
    case ERROR_CANCELLED: return "the operation was cancelled by the user";
    // A number without a text of its own stays recognisable: 5000 gives "error 5000".
    default: return "error " + std::to_string(code);
  }
}

// Several errno values share one number, so the original cannot be recovered from the result; a
// caller that needs the exact cause must keep the errno.
DWORD win32_from_errno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_OUTOFMEMORY;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EPIPE: return ERROR_NO_DATA;
    // EAGAIN counts as an expired limit, so the full queue that unix_connect reports with it reads
    // as a timeout once converted.
    case ETIMEDOUT:
    case EAGAIN: return ERROR_SEM_TIMEOUT;
    // The failed operation is not known here, so EIO gives the write number even when it came from
    // a read.
    case ENOSPC:
    case EIO: return ERROR_WRITE_FAULT;
    // Errno values not listed end here, ECONNREFUSED among them, so this number does not prove
    // that an argument was wrong.
    default: return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace zub
