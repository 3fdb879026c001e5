// An ENet client and server host on loopback for the transport's
// benchmarks: the server on its own thread echoes every reliable packet
// back, and the client sends one and waits for its echo. Both spin (service
// without waiting) for spin_us() after their last event before they wait up
// to 1 ms, so a benchmark can give them the same spin as ours.
#pragma once
#include <enet/enet.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

struct EnetPair {
    using Clock = std::chrono::steady_clock;

    uint32_t (*spin_us)() = nullptr;
    ENetHost* server = nullptr;
    ENetHost* client = nullptr;
    ENetPeer* peer = nullptr;
    std::thread t;
    std::atomic<bool> stop{false};
    std::atomic<pid_t> server_tid{0};

    explicit EnetPair(uint32_t (*spin)()) : spin_us(spin) {}

    // Services a host, spinning while its last event is younger than the
    // spin, yielding the processor between looks as ours does; true with an
    // event in ev.
    bool service(ENetHost* h, ENetEvent* ev, Clock::time_point* last)
    {
        const bool spin = Clock::now() - *last < std::chrono::microseconds(spin_us());
        if (enet_host_service(h, ev, spin ? 0 : 1) <= 0) {
            if (spin) sched_yield();
            return false;
        }
        *last = Clock::now();
        return true;
    }

    bool open()
    {
        if (enet_initialize() != 0) return false;
        ENetAddress a{};
        a.host = ENET_HOST_ANY;
        enet_address_set_host(&a, "127.0.0.1");
        a.port = 0;
        server = enet_host_create(&a, 4, 1, 0, 0);
        if (!server) return false;
        ENetAddress bound = server->address;
        enet_address_set_host(&bound, "127.0.0.1");
        client = enet_host_create(nullptr, 1, 1, 0, 0);
        peer = enet_host_connect(client, &bound, 1, 0);
        t = std::thread([this] {
            server_tid = static_cast<pid_t>(syscall(SYS_gettid));
            ENetEvent ev;
            Clock::time_point last{};
            while (!stop.load()) {
                while (service(server, &ev, &last)) {
                    if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                        ENetPacket* p = enet_packet_create(ev.packet->data, ev.packet->dataLength,
                                                           ENET_PACKET_FLAG_RELIABLE);
                        enet_peer_send(ev.peer, 0, p);
                        enet_packet_destroy(ev.packet);
                        enet_host_flush(server);
                    }
                }
            }
        });
        ENetEvent ev;
        while (enet_host_service(client, &ev, 100) >= 0)
            if (ev.type == ENET_EVENT_TYPE_CONNECT) {
                while (!server_tid.load()) std::this_thread::yield();
                return true;
            }
        return false;
    }

    // One request out and its echo back; milliseconds.
    double round(const std::vector<uint8_t>& data)
    {
        const auto t0 = Clock::now();
        enet_peer_send(peer, 0, enet_packet_create(data.data(), data.size(), ENET_PACKET_FLAG_RELIABLE));
        enet_host_flush(client);
        ENetEvent ev;
        Clock::time_point last = Clock::now();  // the request just went out
        for (;;) {
            if (service(client, &ev, &last) && ev.type == ENET_EVENT_TYPE_RECEIVE) {
                const bool whole = ev.packet->dataLength == data.size();
                enet_packet_destroy(ev.packet);
                if (!whole) abort();
                break;
            }
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }

    void close()
    {
        stop = true;
        t.join();
        enet_host_destroy(client);
        enet_host_destroy(server);
        enet_deinitialize();
    }
};
