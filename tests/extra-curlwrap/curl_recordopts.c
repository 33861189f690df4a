/* The real libcurl, with a record of what the transport asks of each
 * transfer: every curl_easy_init, every curl_easy_setopt of a number
 * (the option and its value), the URL and the custom method, and every
 * curl_easy_perform, one line each, appended to the file named in the
 * environment variable ZEP_CURLWRAP_SETOPT_LOG. Other text options are
 * recorded by number only, so credentials never reach the file. */
#define _GNU_SOURCE
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static void* real_symbol(const char* name)
{
    static void* real = NULL;
    if (real == NULL) real = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    return real != NULL ? dlsym(real, name) : NULL;
}

static void record(const char* format, ...)
{
    const char* path = getenv("ZEP_CURLWRAP_SETOPT_LOG");
    if (path == NULL || *path == '\0') return;
    FILE* out = fopen(path, "a");
    if (out == NULL) return;
    va_list args;
    va_start(args, format);
    vfprintf(out, format, args);
    va_end(args);
    fputc('\n', out);
    fclose(out);
}

CURL* curl_easy_init(void)
{
    typedef CURL* (*init_fn)(void);
    init_fn real_init = (init_fn)real_symbol("curl_easy_init");
    CURL* handle = real_init != NULL ? real_init() : NULL;
    record("init %p", (void*)handle);
    return handle;
}

CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...)
{
    typedef CURLcode (*setopt_fn)(CURL*, CURLoption, ...);
    setopt_fn real_setopt = (setopt_fn)real_symbol("curl_easy_setopt");
    if (real_setopt == NULL) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        long value = va_arg(args, long);
        record("setopt %p %d %ld", (void*)handle, (int)option, value);
        rc = real_setopt(handle, option, value);
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        void* value = va_arg(args, void*);
        if (option == CURLOPT_URL || option == CURLOPT_CUSTOMREQUEST)
            record("setopt %p %d %s", (void*)handle, (int)option,
                   value != NULL ? (const char*)value : "(null)");
        else
            record("setopt %p %d *", (void*)handle, (int)option);
        rc = real_setopt(handle, option, value);
    } else if (option < CURLOPTTYPE_OFF_T) {
        void (*value)(void) = va_arg(args, void (*)(void));
        record("setopt %p %d *", (void*)handle, (int)option);
        rc = real_setopt(handle, option, value);
    } else if (option < CURLOPTTYPE_BLOB) {
        curl_off_t value = va_arg(args, curl_off_t);
        record("setopt %p %d %lld", (void*)handle, (int)option, (long long)value);
        rc = real_setopt(handle, option, value);
    } else {
        void* value = va_arg(args, void*);
        record("setopt %p %d *", (void*)handle, (int)option);
        rc = real_setopt(handle, option, value);
    }
    va_end(args);
    return rc;
}

CURLcode curl_easy_perform(CURL* handle)
{
    typedef CURLcode (*perform_fn)(CURL*);
    perform_fn real_perform = (perform_fn)real_symbol("curl_easy_perform");
    record("perform %p", (void*)handle);
    return real_perform != NULL ? real_perform(handle) : CURLE_FAILED_INIT;
}
