// Profile pages: asks the user-directory service for the web address of
// the user's own profile page or another user's, and opens it in a new
// browser window; the service's home page opens instead when the request
// fails. Requests of the same page kind made while one is pending merge
// with it (the page kind is the request's identity, the other user's name
// is not). Main thread.
#pragma once
#include <cstdint>

struct T_Transaction;

// kind: kUdsPage_Own or kUdsPage_Other (uds_bodies.h); text: the other
// user's name and domain (kind 34), taken from previous when one is given.
// Refused (0) without a usable UDS record, and for kinds 33 and 34 when the
// account lacks profile access.
int32_t uds_get_acc_url_begin(uint8_t kind, const char* text, int32_t reset, T_Transaction* previous);
int32_t uds_get_acc_url_cont(T_Transaction* tr);
void uds_get_acc_url_complete(T_Transaction* tr, const uint8_t* data, int32_t length);
