# The two set-up commands of the README; everything else is in scripts/.
.PHONY: run test build format
run:
	bash scripts/run.sh
test:
	bash scripts/test.sh
build:
	bash scripts/build.sh build
format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
