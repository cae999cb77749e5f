#pragma once
namespace kelm::cmd {
int Execute(int argc, char** argv);
}
