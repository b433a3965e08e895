/* Preloaded into the app by bench/page_window.py: notes on standard error the moment the
 * shell takes the page's first command call (its reply object is referenced then), as
 * CLOCK_MONOTONIC seconds, and hands the call on unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <time.h>

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;

WebKitScriptMessageReply* webkit_script_message_reply_ref(WebKitScriptMessageReply* reply) {
    static atomic_flag noted = ATOMIC_FLAG_INIT;
    static WebKitScriptMessageReply* (*next)(WebKitScriptMessageReply*);
    if (!atomic_flag_test_and_set(&noted)) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        fprintf(stderr, "first-command %lld.%09ld\n", (long long)now.tv_sec, now.tv_nsec);
        fflush(stderr);
    }
    if (!next) next = (WebKitScriptMessageReply * (*)(WebKitScriptMessageReply*)) dlsym(RTLD_NEXT, "webkit_script_message_reply_ref");
    return next(reply);
}
