# Thin front over CMake. `make run` and `make test` install what is missing,
# configure, build, and run the program or the suite; plain `make` lists the
# targets.
BUILD    ?= build
JOBS     ?= $(shell nproc)
SANITIZE ?=
CMAKE_FLAGS ?=

.PHONY: help run server test build deps bench fuzz soak clean
.DEFAULT_GOAL := help

help:
	@echo "make run     install what is missing, build dornak (and the local service), and start it"
	@echo "make server  install what is missing, build the directory server: $(BUILD)/servers/dornak-server"
	@echo "make test    install what is missing, build everything, run the whole suite"
	@echo "make build   build everything into $(BUILD)/ (program, libraries, tests)"
	@echo "make bench   Release build of bench/ and run every benchmark"
	@echo "make fuzz    libFuzzer targets in build-fuzz/ (clang)"
	@echo "make soak    the transport's two-process run at 20% loss, 10,000 request/replies (not in CI)"
	@echo "make deps    install the packages the project needs (tools/install-deps)"
	@echo "make clean   remove build/ and build-*/"
	@echo "Variables: BUILD=$(BUILD) JOBS=$(JOBS) SANITIZE=$(SANITIZE) CMAKE_FLAGS, CTEST_FLAGS"

deps:
	@tools/install-deps

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DDK_SANITIZE="$(SANITIZE)" $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target dornak dornak-server
	tools/local-service -b $(BUILD) run

server: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target dornak-server
	@echo "built $(BUILD)/servers/dornak-server"

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) $(CTEST_FLAGS)

bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DDK_TESTS=OFF -DDK_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bench/*_bench; do echo "== $$b"; $$b || exit 1; done

fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DDK_TESTS=OFF -DDK_FUZZ=ON
	cmake --build build-fuzz -j $(JOBS)

soak: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target dk_transport_tests
	DK_TTP_SOAK=1 $(BUILD)/transport/dk_transport_tests --gtest_filter='TwoProcesses.Impaired*'

clean:
	rm -rf build build-* 
