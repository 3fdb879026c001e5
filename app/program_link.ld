/* Added to the program's link: objects built from tests/support define
   dk_test_support_object (tests/support/common/test_object_mark.h), and none
   of them may reach dornak. */
ASSERT(!DEFINED(dk_test_support_object), "dornak links an object of tests/support: a fake would stand in for a module")
