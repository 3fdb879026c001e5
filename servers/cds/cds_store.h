// The place-directory server's stores, opened together at start-up from
// its data folder: the link/node store with the root place (id 1) and the
// root's ban list, the home-name index beside it, and the table of
// logged-on users with its pool. Main thread only.
#pragma once
#include <cstdint>

#include "servers/cds/cds_du.h"
#include "servers/cds/lndb.h"

extern T_Lndb* g_cds_lndb;
extern T_LndbTable* g_cds_ndb_plc;
extern T_LndbTable* g_cds_ndb_mbr;
extern T_LndbTable* g_cds_ndb_txt;
extern T_LndbNode* g_cds_root;
extern T_LndbNode* g_cds_root_ban;

// Opens everything in folder (a colon path ending in ":"): the table
// files "lndb_place", "lndb_member", "lndb_ban", "lndb_text", "lndb_link"
// (index sizes from sizes, or the defaults; an existing file keeps its
// own), "cds_hn", and a user table for max_users users. False (nothing
// left open) when one of them fails.
bool cds_store_open(const char* folder, const T_LndbSizes* sizes, int32_t max_users);
void cds_store_close();
