// A library with libusb-1.0's name and ABI (built as libusb-1.0.so.0 into a folder of its
// own) that shows one simulated watch instead of the USB bus. A tool started with that
// folder first in LD_LIBRARY_PATH takes it in place of the real libusb, so the real
// libirecovery (irecovery, idevicerestore) talks to the watch that the settings file named
// by ORRELIN_SIMULATED_WATCH describes (support/simulated_watch_settings.h); without that
// file the bus is empty. No call reaches a real device: nothing of the real libusb is used.
//
// The functions are those that libirecovery calls; their signatures are libusb.h's own, so a
// mismatch fails the build. Each call is logged as "<pid> <call> <details>" to the settings'
// log file. Thread-safe as libirecovery needs it: its hot-plug thread opens the watch while
// the main thread does.
#include <fcntl.h>
#include <libusb.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>

#include "support/simulated_watch/watch_model.h"

namespace ot = orrelin::testing;

// libusb.h only declares this type and the next two, so the library is free to define their
// contents.
struct libusb_context {
  int unused = 0;
};
struct libusb_device {
  std::uint8_t bus;
  std::uint8_t address;
};
// Each open makes a handle with a session of its own, so two threads that both opened the watch do
// not share its configuration.
struct libusb_device_handle {
  libusb_device* device;
  ot::Session session;
};

namespace {

// The single device. Functions recognise it by its address, and being static it needs no reference
// counting.
libusb_device theWatch{1, 7};

// The watch of this process, read once; null when there is none.
const ot::WatchModel* watch() {
  // A local static is set up once, even when two threads arrive together. A settings file that
  // changes later is therefore seen only by a new process.
  static const std::unique_ptr<const ot::WatchModel> model = []() {
    std::unique_ptr<const ot::WatchModel> none;
    const char* file = std::getenv(ot::kSimulatedWatchVariable);
    if (file == nullptr) return none;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::optional<ot::WatchSettings> settings = ot::parseWatchSettings(text.str());
    // A file that cannot be opened or parsed, or a mode without a product id, leaves the bus empty
    // just as a missing variable does.
    if (!in || !settings || ot::productIdOf(settings->mode) == 0) return none;
    return std::make_unique<const ot::WatchModel>(std::move(*settings));
  }();
  return model.get();
}

// The attribute lets the compiler check the arguments of each call against its format.
void logCall(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logCall(const char* format, ...) {
  const ot::WatchModel* w = watch();
  // The path of the log comes from the settings, so without a watch nothing is logged.
  if (w == nullptr || w->settings().callLog.empty()) return;
  char line[512];
  int n = std::snprintf(line, sizeof line, "%d ", static_cast<int>(::getpid()));
  va_list args;
  va_start(args, format);
  n += std::vsnprintf(line + n, sizeof line - n - 1, format, args);
  va_end(args);
  // vsnprintf returns the length it wanted, which may exceed the buffer. With "123 " in front, 600
  // characters of details give n = 604, cut to 510; the newline goes to index 510, over the NUL,
  // and 511 bytes are written.
  n = std::min<int>(n, sizeof line - 2);
  line[n++] = '\n';
  // One write with O_APPEND: lines of several processes and threads never mix.
  const int fd =
      ::open(w->settings().callLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // A failed write is ignored on purpose: logging does not change what the tool gets back.
  [[maybe_unused]] const ssize_t written = ::write(fd, line, n);
  ::close(fd);
}

}  // namespace

// C linkage keeps the plain names that a tool built for libusb looks up, and default visibility
// exports them even if the build hides symbols.
#define SIMULATED_USB_API extern "C" __attribute__((visibility("default")))

SIMULATED_USB_API int libusb_init(libusb_context** context) {
  logCall("init");
  // A null pointer asks for libusb's default context. None is needed here, and libusb_exit may be
  // given null, since deleting null does nothing.
  if (context != nullptr) *context = new libusb_context;
  return LIBUSB_SUCCESS;
}

SIMULATED_USB_API void libusb_exit(libusb_context* context) {
  logCall("exit");
  delete context;
}

// Every option is accepted, and its further arguments are not read.
SIMULATED_USB_API int libusb_set_option(libusb_context*, enum libusb_option option, ...) {
  logCall("set_option %d", static_cast<int>(option));
  return LIBUSB_SUCCESS;
}

// The names are string literals, so the caller has nothing to free.
SIMULATED_USB_API const char* libusb_error_name(int code) {
  switch (code) {
    case LIBUSB_SUCCESS:
      return "LIBUSB_SUCCESS";
    case LIBUSB_ERROR_IO:
      return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_NOT_FOUND:
      return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_TIMEOUT:
      return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_PIPE:
      return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_NO_MEM:
      return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
      return "LIBUSB_ERROR_NOT_SUPPORTED";
    default:
      return "LIBUSB_ERROR_OTHER";
  }
}

SIMULATED_USB_API ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
  const bool attached = watch() != nullptr;
  logCall("get_device_list %d", attached ? 1 : 0);
  // Two zeroed slots: one for the watch and one for the null that ends the list. With no watch
  // both stay null, which is an empty list with a count of 0. The memory comes from calloc because
  // libusb_free_device_list gives it back with free.
  auto** devices = static_cast<libusb_device**>(std::calloc(2, sizeof(libusb_device*)));
  if (devices == nullptr) return LIBUSB_ERROR_NO_MEM;
  if (attached) devices[0] = &theWatch;
  *list = devices;
  return attached ? 1 : 0;
}

// The second argument asks to drop the device references; the watch has none, so only the array is
// freed.
SIMULATED_USB_API void libusb_free_device_list(libusb_device** list, int) {
  logCall("free_device_list");
  std::free(list);
}

SIMULATED_USB_API int libusb_get_device_descriptor(libusb_device* device,
                                                   struct libusb_device_descriptor* out) {
  const ot::WatchModel* w = watch();
  if (device != &theWatch || w == nullptr) return LIBUSB_ERROR_NOT_FOUND;
  const ot::DeviceDescriptor d = w->descriptor();
  *out = libusb_device_descriptor{};
  out->bLength = LIBUSB_DT_DEVICE_SIZE;
  out->bDescriptorType = LIBUSB_DT_DEVICE;
  out->bcdUSB = 0x0200;
  out->bMaxPacketSize0 = 64;
  out->idVendor = d.vendor;
  out->idProduct = d.product;
  // These three are string indexes, not text: the tool passes them to
  // libusb_get_string_descriptor_ascii to get the words.
  out->iManufacturer = d.manufacturerString;
  out->iProduct = d.productString;
  out->iSerialNumber = d.serialString;
  out->bNumConfigurations = 1;
  logCall("get_device_descriptor %04x:%04x", d.vendor, d.product);
  return LIBUSB_SUCCESS;
}

SIMULATED_USB_API uint8_t libusb_get_bus_number(libusb_device* device) { return device->bus; }

SIMULATED_USB_API uint8_t libusb_get_device_address(libusb_device* device) {
  return device->address;
}

SIMULATED_USB_API int libusb_open(libusb_device* device, libusb_device_handle** handle) {
  logCall("open");
  // The call is logged before this check, so the log also shows attempts that fail. On failure
  // `*handle` is left as it was.
  if (device != &theWatch || watch() == nullptr) return LIBUSB_ERROR_NO_DEVICE;
  *handle = new libusb_device_handle{device, {}};
  return LIBUSB_SUCCESS;
}

SIMULATED_USB_API void libusb_close(libusb_device_handle* handle) {
  logCall("close");
  delete handle;
}

SIMULATED_USB_API int libusb_get_configuration(libusb_device_handle* handle, int* configuration) {
  *configuration = handle->session.configuration;
  logCall("get_configuration %d", *configuration);
  return LIBUSB_SUCCESS;
}

SIMULATED_USB_API int libusb_set_configuration(libusb_device_handle* handle, int configuration) {
  logCall("set_configuration %d", configuration);
  // The descriptor announces a single configuration, so only number 1 is accepted; any other
  // leaves the session as it was.
  if (configuration != 1) return LIBUSB_ERROR_NOT_FOUND;
  handle->session.configuration = configuration;
  return LIBUSB_SUCCESS;
}

SIMULATED_USB_API int libusb_claim_interface(libusb_device_handle*, int number) {
  logCall("claim_interface %d", number);
  // No null check is needed: a handle comes from libusb_open, which requires a watch, and watch()
  // keeps its answer for the whole process. The claim is not remembered; only the existence of the
  // interface with alternate setting 0 is checked.
  return watch()->hasInterface(number, 0) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

// Answers by the same check as a claim, whether or not the interface was claimed before.
SIMULATED_USB_API int libusb_release_interface(libusb_device_handle*, int number) {
  logCall("release_interface %d", number);
  return watch()->hasInterface(number, 0) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

SIMULATED_USB_API int libusb_set_interface_alt_setting(libusb_device_handle*, int number,
                                                       int alternate) {
  logCall("set_interface_alt_setting %d %d", number, alternate);
  // Checks that the pair exists but stores no choice, so later transfers go by the endpoint they
  // name.
  return watch()->hasInterface(number, alternate) ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

SIMULATED_USB_API int libusb_clear_halt(libusb_device_handle*, unsigned char endpoint) {
  logCall("clear_halt %02x", endpoint);
  return LIBUSB_SUCCESS;
}

// Only logged: the handle stays valid and its session keeps its configuration.
SIMULATED_USB_API int libusb_reset_device(libusb_device_handle*) {
  logCall("reset_device");
  return LIBUSB_SUCCESS;
}

SIMULATED_USB_API int libusb_get_string_descriptor_ascii(libusb_device_handle*, uint8_t index,
                                                         unsigned char* data, int length) {
  std::string text;
  // The length is tested first, so that `length - 1` below cannot go negative and there is always
  // room for the NUL.
  if (length <= 0 || !watch()->stringDescriptor(index, text)) {
    logCall("get_string_descriptor_ascii %u none", index);
    return LIBUSB_ERROR_PIPE;
  }
  // A longer text is cut to fit: "ABCDE" with a length of 4 stores "ABC" and a NUL, and returns 3.
  // The log line is given the whole text.
  const std::size_t n = std::min<std::size_t>(text.size(), length - 1);
  std::memcpy(data, text.data(), n);
  data[n] = '\0';
  logCall("get_string_descriptor_ascii %u %s", index, text.c_str());
  return static_cast<int>(n);
}

SIMULATED_USB_API int libusb_control_transfer(libusb_device_handle* handle, uint8_t type,
                                              uint8_t request, uint16_t value, uint16_t index,
                                              unsigned char* data, uint16_t length, unsigned int) {
  // The model decides the result from the session and the request. The index is only logged, and
  // the timeout is not used.
  const int result = watch()->control(handle->session, type, request, value, data, length);
  // 0x40 is a vendor request from host to device. For that type the session's last command is
  // added to the log line, after the transfer so that the result can stand beside it.
  const std::string command = type == 0x40 ? " " + handle->session.lastCommand : "";
  logCall("control_transfer %02x %u %u %u %u%s = %d", type, request, value, index, length,
          command.c_str(), result);
  return result;
}

SIMULATED_USB_API int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint,
                                           unsigned char* data, int length, int* transferred,
                                           unsigned int) {
  // Starts at 0, so the caller and the log get a defined count even if the model sets none. The
  // caller may pass null when it does not want the count.
  int done = 0;
  const int result = watch()->bulk(handle->session, endpoint, data, length, &done);
  if (transferred != nullptr) *transferred = done;
  logCall("bulk_transfer %02x %d = %d (%d)", endpoint, length, result, done);
  return result;
}

SIMULATED_USB_API int libusb_hotplug_register_callback(libusb_context* context, int events,
                                                       int flags, int vendor, int product, int,
                                                       libusb_hotplug_callback_fn callback,
                                                       void* userData,
                                                       libusb_hotplug_callback_handle* handle) {
  logCall("hotplug_register_callback %x %x %04x", events, flags, vendor & 0xffff);
  // Set before the callback runs, so the caller's variable already holds the handle during the
  // arrival event.
  if (handle != nullptr) *handle = 1;
  // The callback runs on the calling thread, inside this call, and only if the caller asked for
  // enumeration and arrivals and its filter fits. It is not stored: no later event reaches it, and
  // its return value is not used.
  const ot::WatchModel* w = watch();
  // The watch is plugged in already: the enumeration reports it before this returns.
  if (w != nullptr && (flags & LIBUSB_HOTPLUG_ENUMERATE) != 0 &&
      (events & LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) != 0 &&
      (vendor == LIBUSB_HOTPLUG_MATCH_ANY || vendor == w->descriptor().vendor) &&
      (product == LIBUSB_HOTPLUG_MATCH_ANY || product == w->descriptor().product)) {
    callback(context, &theWatch, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, userData);
  }
  return LIBUSB_SUCCESS;
}

// Registration kept nothing, so there is nothing to remove.
SIMULATED_USB_API void libusb_hotplug_deregister_callback(libusb_context*,
                                                          libusb_hotplug_callback_handle) {
  logCall("hotplug_deregister_callback");
}

SIMULATED_USB_API int libusb_handle_events_timeout(libusb_context*, struct timeval* tv) {
  logCall("handle_events_timeout");
  // Nothing ever happens on this bus: the wait passes without an event.
  if (tv != nullptr && (tv->tv_sec > 0 || tv->tv_usec > 0)) {
    // The time is really spent, so a tool that calls this in a loop does not spin. Microseconds
    // become nanoseconds: 250000 gives 250000000, a quarter of a second. A null or zero time
    // returns at once.
    const timespec pause{tv->tv_sec, static_cast<long>(tv->tv_usec) * 1000};
    ::nanosleep(&pause, nullptr);
  }
  return LIBUSB_SUCCESS;
}
