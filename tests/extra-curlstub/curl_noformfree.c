/* Exports every libcurl entry point the transport resolves except
 * curl_formfree. None of them does anything; curl_easy_init hands out a
 * dummy handle and curl_easy_perform fails with 2, so a transfer that ran on
 * these entry points would show as 0xC002. */
#include <stddef.h>

static int dummy_handle;

void* curl_easy_init(void)
{
    return &dummy_handle;
}
int curl_easy_setopt(void* handle, int option, ...)
{
    (void)handle;
    (void)option;
    return 48;
}
int curl_easy_perform(void* handle)
{
    (void)handle;
    return 2;
}
void curl_easy_cleanup(void* handle)
{
    (void)handle;
}
void* curl_slist_append(void* list, const char* text)
{
    (void)list;
    (void)text;
    return NULL;
}
void curl_slist_free_all(void* list)
{
    (void)list;
}
int curl_easy_getinfo(void* handle, int info, ...)
{
    (void)handle;
    (void)info;
    return 48;
}
int curl_formadd(void** first, void** last, ...)
{
    (void)first;
    (void)last;
    return 1;
}
