// An empty C++ program: the start, the C++ runtime and the exit that every run of the tool also
// pays, as the baseline for run time and resident memory. The one string makes it load the C++
// runtime library, as any program using the standard library does.
#include <string>

int main(int, char** argv) {
    const std::string name(argv[0]);
    return name.empty() ? 1 : 0;
}
