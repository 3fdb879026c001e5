// A UDP socket on 127.0.0.1 at a port the system picks, for the benchmarks'
// bare loops; any failure ends the benchmark.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>

// type_flags: SOCK_NONBLOCK, SOCK_CLOEXEC or none. *address: where it is
// bound.
inline int loopback_udp_socket(int type_flags, sockaddr_in* address)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | type_flags, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        perror("socket");
        exit(1);
    }
    *address = a;
    return fd;
}
