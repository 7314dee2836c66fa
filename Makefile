# make test     : installs what is missing, builds the x64 and x86 trees and runs every test,
#                 the emulated x86 stage last.
# make test-x64 : the same without the x86 stage (for day-to-day work; CI runs make test).
# make test-x86 : the x86 stage alone (it needs both trees: the setup tool is checked from an x64 program).
# make demo     : builds the x64 tree and runs the main job under Wine.
# make bench    : builds the x64 tree and prints the plug-in's own time per PKCS#11 call on the key-file read.
SHELL := /bin/bash
BUILD ?= build
CMAKE_FLAGS ?= -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: test test-x64 test-x86 demo bench deps build build-x64 build-x86 clean

test: deps build
	tools/run-tests $(BUILD)

test-x64: deps build
	tools/run-tests $(BUILD) --x64-only

test-x86: deps build
	tools/run-x86-stage $(BUILD)

demo: deps build-x64
	tools/run-demo $(BUILD)

bench: deps build-x64
	tools/run-bench $(BUILD)

deps:
	tools/install-deps

build: build-x64 build-x86

build-x64:
	cmake -S . -B $(BUILD)/x64 $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
	cmake --build $(BUILD)/x64

build-x86:
	cmake -S . -B $(BUILD)/x86 $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
	cmake --build $(BUILD)/x86

clean:
	rm -rf $(BUILD)
