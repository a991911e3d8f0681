// The audio libraries loaded with dlopen when a run first needs them, each call bound by name, so
// that the classic run starts without them and a missing one is a message, not a failed start.
#include "audio/libraries.h"

#include <dlfcn.h>

#include <string>

#include "io/io.h"

namespace tonerom::audio_libraries {
namespace {

// The library's sonames as its Debian packages install them (libsndfile1, libmpg123-0,
// libsoxr0).
constexpr const char* sndfile_name = "libsndfile.so.1";
constexpr const char* mpg123_name = "libmpg123.so.0";
constexpr const char* soxr_name = "libsoxr.so.0";

// dlerror gives the text of the latest dl failure and clears it, so it is taken before anything
// else; it may be null, and then the message ends after the name.
[[noreturn]] void cannot_load(const char* name) {
    const char* why = dlerror();
    throw unhandled_error{std::string("cannot load ") + name + (why ? std::string(": ") + why : ""),
                          0, file_op::open};
}

void* open_library(const char* name) {
    // RTLD_NOW resolves the library's undefined functions here, so an unmet one fails at loading
    // and not in the middle of decoding. The handle is never closed, which keeps the bound
    // pointers valid.
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) cannot_load(name);
    return handle;
}

// `Call` is deduced from the table's field, so the cast takes its signature from the library's
// header; nothing checks that `symbol` names the same function.
template <class Call>
void bind(void* handle, const char* library, const char* symbol, Call& call) {
    call = reinterpret_cast<Call>(dlsym(handle, symbol));
    if (call == nullptr) cannot_load(library);
}

sndfile_calls load_sndfile() {
    void* h = open_library(sndfile_name);
    sndfile_calls c{};
    bind(h, sndfile_name, "sf_open_virtual", c.open_virtual);
    bind(h, sndfile_name, "sf_close", c.close);
    bind(h, sndfile_name, "sf_command", c.command);
    bind(h, sndfile_name, "sf_error", c.error);
    bind(h, sndfile_name, "sf_error_number", c.error_number);
    bind(h, sndfile_name, "sf_readf_float", c.readf_float);
    bind(h, sndfile_name, "sf_strerror", c.strerror);
    return c;
}

// The header maps some calls onto the library's newer entry points (mpg123_param onto
// mpg123_param2): the symbol looked up is the name the macro gives.
#define TONEROM_SYMBOL_OF(call) #call
// The extra step lets the argument expand before # quotes it: where the header maps mpg123_param
// onto mpg123_param2, this gives "mpg123_param2", while TONEROM_SYMBOL_OF alone would give
// "mpg123_param".
#define TONEROM_SYMBOL(call) TONEROM_SYMBOL_OF(call)

mpg123_calls load_mpg123() {
    void* h = open_library(mpg123_name);
    mpg123_calls c{};
    bind(h, mpg123_name, TONEROM_SYMBOL(mpg123_init), c.init);
    bind(h, mpg123_name, TONEROM_SYMBOL(mpg123_new), c.make);
    bind(h, mpg123_name, TONEROM_SYMBOL(mpg123_delete), c.destroy);
    bind(h, mpg123_name, TONEROM_SYMBOL(mpg123_param), c.param);
    bind(h, mpg123_name, TONEROM_SYMBOL(mpg123_format_none), c.format_none);
    bind(h, mpg123_name, TONEROM_SYMBOL(mpg123_format), c.format);
    bind(h, mpg123_name, TONEROM_SYMBOL(mpg123_rates), c.rates);
    bind(h, mpg123_name, TONEROM_SYMBOL(mpg123_replace_reader_handle), c.replace_reader_handle);
    bind(h, mpg123_name, TONEROM_SYMBOL(mpg123_open_handle), c.open_handle);
    bind(h, mpg123_name, TONEROM_SYMBOL(mpg123_getformat), c.getformat);
    bind(h, mpg123_name, TONEROM_SYMBOL(mpg123_decode_frame), c.decode_frame);
    bind(h, mpg123_name, TONEROM_SYMBOL(mpg123_framepos), c.framepos);
    bind(h, mpg123_name, TONEROM_SYMBOL(mpg123_info), c.info);
    bind(h, mpg123_name, TONEROM_SYMBOL(mpg123_length), c.length);
    bind(h, mpg123_name, TONEROM_SYMBOL(mpg123_close), c.close);
    bind(h, mpg123_name, TONEROM_SYMBOL(mpg123_plain_strerror), c.plain_strerror);
    // Before 1.27 the library wanted this once before any handle; since, it does nothing.
    c.init();
    return c;
}

soxr_calls load_soxr() {
    void* h = open_library(soxr_name);
    soxr_calls c{};
    bind(h, soxr_name, "soxr_create", c.create);
    bind(h, soxr_name, "soxr_delete", c.destroy);
    bind(h, soxr_name, "soxr_process", c.process);
    bind(h, soxr_name, "soxr_quality_spec", c.quality_spec);
    return c;
}

}  // namespace

// Loaded once and never changed after: a table of the library's entry points, not run state.
const sndfile_calls& sndfile() {
    // A local static is initialised by one thread while others wait; if the loader throws, it
    // stays uninitialised and the next call tries again.
    static const sndfile_calls calls = load_sndfile();
    return calls;
}

const mpg123_calls& mpg123() {
    static const mpg123_calls calls = load_mpg123();
    return calls;
}

std::mutex& sndfile_open_lock() {
    static std::mutex lock;
    return lock;
}

const soxr_calls& soxr() {
    static const soxr_calls calls = load_soxr();
    return calls;
}

}  // namespace tonerom::audio_libraries
