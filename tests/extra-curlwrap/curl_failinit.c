/* curl_easy_init of the real libcurl, except that the calls named in the
 * environment variable ZEP_CURLWRAP_FAIL_INIT (a comma-separated list of
 * call numbers, the first call being 1) return NULL, as when libcurl cannot
 * allocate a handle. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

static int g_calls = 0;

static int call_fails(int call)
{
    const char* list = getenv("ZEP_CURLWRAP_FAIL_INIT");
    if (list == NULL) return 0;
    while (*list != '\0') {
        char* end = NULL;
        long n = strtol(list, &end, 10);
        if (end == list) return 0;
        if (n == call) return 1;
        list = *end == ',' ? end + 1 : end;
    }
    return 0;
}

void* curl_easy_init(void)
{
    typedef void* (*init_fn)(void);
    static init_fn real_init = NULL;
    if (real_init == NULL) {
        void* real = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (real != NULL) real_init = (init_fn)dlsym(real, "curl_easy_init");
    }
    ++g_calls;
    if (call_fails(g_calls) || real_init == NULL) return NULL;
    return real_init();
}
