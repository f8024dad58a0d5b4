module orrelin.bench/gojobserver

go 1.19
