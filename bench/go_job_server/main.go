// A minimal net/http server that answers GET /api/job the way orrelin-service does before
// any job ran: the same body and headers, and the same Host check. The yardstick of
// bench/job_vs_go.sh. Prints its base URL on the first line.
package main

import (
	"fmt"
	"net"
	"net/http"
	"os"
	"strconv"
)

const emptyJob = `{"kind":"","state":"","message":"","progress":0,"total":0,"startedAt":"","log":""}` + "\n"

func main() {
	ln, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	port := strconv.Itoa(ln.Addr().(*net.TCPAddr).Port)
	mux := http.NewServeMux()
	mux.HandleFunc("/api/job", func(w http.ResponseWriter, r *http.Request) {
		w.Header()["Date"] = nil // orrelin-service sends no Date either
		if r.Method != http.MethodGet && r.Method != http.MethodHead {
			w.Header().Set("Allow", "GET, HEAD")
			http.Error(w, "Method Not Allowed", http.StatusMethodNotAllowed)
			return
		}
		if r.Host != "127.0.0.1:"+port && r.Host != "localhost:"+port {
			w.Header().Set("Content-Type", "text/plain; charset=utf-8")
			w.Header().Set("X-Content-Type-Options", "nosniff")
			w.WriteHeader(http.StatusForbidden)
			fmt.Fprint(w, "invalid local session\n")
			return
		}
		w.Header().Set("Content-Type", "application/json; charset=utf-8")
		w.Header().Set("Content-Length", strconv.Itoa(len(emptyJob)))
		fmt.Fprint(w, emptyJob)
	})
	fmt.Printf("http://127.0.0.1:%s\n", port)
	os.Stdout.Sync()
	if err := http.Serve(ln, mux); err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
}
