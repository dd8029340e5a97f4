// goapi: the comparison peer of the HTTP benchmarks. A Go net/http server that
// answers GET /health and GET /api/v1/metering/stats with the same JSON as
// ostrel-api, behind a middleware chain of the same stages in the same order:
// request log line, panic recovery, client address rewrite from a trusted
// proxy, 30-second deadline, CORS, HSTS, 120 requests per minute per client
// address, security headers, Prometheus request metrics, API-key check.
//
//	goapi -addr 127.0.0.1:8091        keys from JORV_API_KEYS, proxies from JORV_TRUSTED_PROXIES
package main

import (
	"context"
	"crypto/subtle"
	"encoding/json"
	"errors"
	"flag"
	"fmt"
	"log"
	"math"
	"net"
	"net/http"
	"os"
	"os/signal"
	"runtime/debug"
	"strconv"
	"strings"
	"sync"
	"syscall"
	"time"

	"github.com/prometheus/client_golang/prometheus"
)

// statusWriter records the status and byte count for the log and the metrics.
type statusWriter struct {
	http.ResponseWriter
	status int
	bytes  int
}

func (w *statusWriter) WriteHeader(code int) {
	if w.status == 0 {
		w.status = code
		w.ResponseWriter.WriteHeader(code)
	}
}

func (w *statusWriter) Write(b []byte) (int, error) {
	if w.status == 0 {
		w.WriteHeader(http.StatusOK)
	}
	n, err := w.ResponseWriter.Write(b)
	w.bytes += n
	return n, err
}

func (w *statusWriter) code() int {
	if w.status == 0 {
		return http.StatusOK
	}
	return w.status
}

type middleware func(http.Handler) http.Handler

func chain(h http.Handler, stages ...middleware) http.Handler {
	for i := len(stages) - 1; i >= 0; i-- {
		h = stages[i](h)
	}
	return h
}

func requestLog(logger *log.Logger) middleware {
	return func(next http.Handler) http.Handler {
		return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
			sw := &statusWriter{ResponseWriter: w}
			peer := r.RemoteAddr
			start := time.Now()
			next.ServeHTTP(sw, r)
			scheme := "http"
			if r.TLS != nil {
				scheme = "https"
			}
			logger.Printf("%q from %s - %d %dB in %v", fmt.Sprintf("%s %s://%s%s %s", r.Method, scheme, r.Host, r.RequestURI, r.Proto),
				peer, sw.code(), sw.bytes, time.Since(start))
		})
	}
}

func recovery(next http.Handler) http.Handler {
	return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		defer func() {
			if v := recover(); v != nil {
				if v == http.ErrAbortHandler {
					panic(v)
				}
				log.Printf("panic: %v\n%s", v, debug.Stack())
				if r.Header.Get("Connection") != "Upgrade" {
					w.WriteHeader(http.StatusInternalServerError)
				}
			}
		}()
		next.ServeHTTP(w, r)
	})
}

func hostOf(remoteAddr string) string {
	if host, _, err := net.SplitHostPort(remoteAddr); err == nil {
		return host
	}
	return remoteAddr
}

func realIP(trusted []*net.IPNet) middleware {
	return func(next http.Handler) http.Handler {
		return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
			if peer := net.ParseIP(hostOf(r.RemoteAddr)); peer != nil {
				for _, n := range trusted {
					if !n.Contains(peer) {
						continue
					}
					client := strings.TrimSpace(r.Header.Get("True-Client-IP"))
					if client == "" {
						client = strings.TrimSpace(r.Header.Get("X-Real-IP"))
					}
					if client == "" {
						client = strings.TrimSpace(strings.SplitN(r.Header.Get("X-Forwarded-For"), ",", 2)[0])
					}
					if net.ParseIP(client) != nil {
						r.RemoteAddr = client
					}
					break
				}
			}
			next.ServeHTTP(w, r)
		})
	}
}

func deadline(d time.Duration) middleware {
	return func(next http.Handler) http.Handler {
		return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
			ctx, cancel := context.WithTimeout(r.Context(), d)
			defer cancel()
			next.ServeHTTP(w, r.WithContext(ctx))
			if errors.Is(ctx.Err(), context.DeadlineExceeded) {
				w.WriteHeader(http.StatusGatewayTimeout)
			}
		})
	}
}

func cors(origins map[string]bool) middleware {
	return func(next http.Handler) http.Handler {
		return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
			h := w.Header()
			origin := r.Header.Get("Origin")
			if r.Method == http.MethodOptions && origin != "" && r.Header.Get("Access-Control-Request-Method") != "" {
				h.Add("Vary", "Origin")
				h.Add("Vary", "Access-Control-Request-Method")
				h.Add("Vary", "Access-Control-Request-Headers")
				if origins[strings.ToLower(origin)] {
					h.Set("Access-Control-Allow-Origin", origin)
					h.Set("Access-Control-Allow-Methods", strings.ToUpper(r.Header.Get("Access-Control-Request-Method")))
					h.Set("Access-Control-Allow-Credentials", "true")
					h.Set("Access-Control-Max-Age", "300")
				}
				w.WriteHeader(http.StatusOK)
				return
			}
			h.Add("Vary", "Origin")
			if origin != "" && origins[strings.ToLower(origin)] {
				h.Set("Access-Control-Allow-Origin", origin)
				h.Set("Access-Control-Allow-Credentials", "true")
			}
			next.ServeHTTP(w, r)
		})
	}
}

func hsts(always bool) middleware {
	return func(next http.Handler) http.Handler {
		return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
			if always || r.TLS != nil || strings.EqualFold(r.Header.Get("X-Forwarded-Proto"), "https") {
				w.Header().Set("Strict-Transport-Security", "max-age=63072000; includeSubDomains; preload")
			}
			next.ServeHTTP(w, r)
		})
	}
}

// addressLimiter: a sliding estimate over whole-minute windows per client key.
type addressLimiter struct {
	mu      sync.Mutex
	limit   int
	windows map[string]*windowCount
}

type windowCount struct {
	start     int64 // Unix minute of the current window
	prev, cur int
}

func (l *addressLimiter) allow(key string, now time.Time) (remaining int, reset int64, ok bool) {
	minute := now.Unix() / 60
	reset = (minute + 1) * 60
	elapsed := float64(now.UnixNano()-minute*60*int64(time.Second)) / float64(time.Minute)
	l.mu.Lock()
	defer l.mu.Unlock()
	c := l.windows[key]
	if c == nil {
		c = &windowCount{start: minute}
		l.windows[key] = c
	}
	switch {
	case c.start == minute:
	case c.start == minute-1:
		c.prev, c.cur, c.start = c.cur, 0, minute
	default:
		c.prev, c.cur, c.start = 0, 0, minute
	}
	estimate := int(math.Round(float64(c.prev)*(1-elapsed) + float64(c.cur)))
	if estimate >= l.limit {
		return 0, reset, false
	}
	c.cur++
	return l.limit - estimate, reset, true
}

func (l *addressLimiter) cleanupEvery(d time.Duration) {
	for range time.Tick(d) {
		minute := time.Now().Unix() / 60
		l.mu.Lock()
		for k, c := range l.windows {
			if c.start < minute-1 {
				delete(l.windows, k)
			}
		}
		l.mu.Unlock()
	}
}

func perAddressLimit(l *addressLimiter) middleware {
	return func(next http.Handler) http.Handler {
		return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
			key := hostOf(r.RemoteAddr)
			if ip := net.ParseIP(key); ip != nil && ip.To4() == nil {
				key = ip.Mask(net.CIDRMask(64, 128)).String()
			}
			remaining, reset, ok := l.allow(key, time.Now())
			h := w.Header()
			h.Set("X-RateLimit-Limit", strconv.Itoa(l.limit))
			h.Set("X-RateLimit-Remaining", strconv.Itoa(remaining))
			h.Set("X-RateLimit-Reset", strconv.FormatInt(reset, 10))
			if !ok {
				h.Set("Retry-After", "60")
				http.Error(w, "Too Many Requests", http.StatusTooManyRequests)
				return
			}
			next.ServeHTTP(w, r)
		})
	}
}

func securityHeaders(next http.Handler) http.Handler {
	return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		h := w.Header()
		h.Set("X-Content-Type-Options", "nosniff")
		h.Set("X-Frame-Options", "DENY")
		h.Set("Referrer-Policy", "strict-origin-when-cross-origin")
		h.Set("Permissions-Policy", "camera=(), microphone=(), geolocation=()")
		next.ServeHTTP(w, r)
	})
}

var routes = map[string]bool{"/health": true, "/api/v1/metering/stats": true}

func requestMetrics(reg prometheus.Registerer) middleware {
	total := prometheus.NewCounterVec(prometheus.CounterOpts{Name: "http_requests_total", Help: "HTTP requests."},
		[]string{"method", "path", "status"})
	duration := prometheus.NewHistogramVec(prometheus.HistogramOpts{Name: "http_request_duration_seconds",
		Help: "HTTP request duration.", Buckets: prometheus.DefBuckets}, []string{"method", "path"})
	reg.MustRegister(total, duration)
	return func(next http.Handler) http.Handler {
		return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
			sw, ok := w.(*statusWriter)
			if !ok {
				sw = &statusWriter{ResponseWriter: w}
			}
			start := time.Now()
			next.ServeHTTP(sw, r)
			path := "unmatched"
			if routes[r.URL.Path] {
				path = r.URL.Path
			}
			total.WithLabelValues(r.Method, path, strconv.Itoa(sw.code())).Inc()
			duration.WithLabelValues(r.Method, path).Observe(time.Since(start).Seconds())
		})
	}
}

func apiKeyAuth(keys [][]byte) middleware {
	return func(next http.Handler) http.Handler {
		return http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
			if r.URL.Path == "/health" && r.Method == http.MethodGet {
				next.ServeHTTP(w, r)
				return
			}
			presented := r.Header.Get("X-API-Key")
			if a := r.Header.Get("Authorization"); strings.HasPrefix(a, "Bearer ") {
				presented = strings.TrimPrefix(a, "Bearer ")
			}
			for _, k := range keys {
				if presented != "" && subtle.ConstantTimeCompare([]byte(presented), k) == 1 {
					next.ServeHTTP(w, r)
					return
				}
			}
			w.Header().Set("Content-Type", "application/json")
			w.WriteHeader(http.StatusUnauthorized)
			fmt.Fprintln(w, `{"error":{"code":"UNAUTHORIZED","message":"Valid Brennock API key required"}}`)
		})
	}
}

// usage counts conversions per caller and day, read by the stats route.
type usage struct {
	mu     sync.RWMutex
	counts map[string]int
}

func writeJSON(w http.ResponseWriter, v any) {
	w.Header().Set("Content-Type", "application/json")
	json.NewEncoder(w).Encode(v)
}

func main() {
	addr := flag.String("addr", "127.0.0.1:8091", "HTTP listen address")
	flag.Parse()

	var keys [][]byte
	for _, k := range strings.Split(os.Getenv("JORV_API_KEYS"), ",") {
		if k = strings.TrimSpace(k); k != "" {
			keys = append(keys, []byte(k))
		}
	}
	var trusted []*net.IPNet
	for _, p := range strings.Split(os.Getenv("JORV_TRUSTED_PROXIES"), ",") {
		p = strings.TrimSpace(p)
		if p == "" {
			continue
		}
		if !strings.Contains(p, "/") {
			p += "/32"
		}
		if _, n, err := net.ParseCIDR(p); err == nil {
			trusted = append(trusted, n)
		}
	}
	origins := map[string]bool{"http://localhost:3000": true, "http://localhost:8080": true, "http://localhost:5173": true}
	limiter := &addressLimiter{limit: 120, windows: map[string]*windowCount{}}
	go limiter.cleanupEvery(time.Minute)
	meter := &usage{counts: map[string]int{}}

	mux := http.NewServeMux()
	mux.HandleFunc("/health", func(w http.ResponseWriter, r *http.Request) {
		writeJSON(w, struct {
			Status  string `json:"status"`
			Time    string `json:"time"`
			Version string `json:"version"`
		}{"ok", time.Now().UTC().Format(time.RFC3339Nano), "dev"})
	})
	mux.HandleFunc("/api/v1/metering/stats", func(w http.ResponseWriter, r *http.Request) {
		meter.mu.RLock()
		conversions := 0
		for _, n := range meter.counts {
			conversions += n
		}
		active := len(meter.counts)
		meter.mu.RUnlock()
		writeJSON(w, map[string]any{"active_keys": active, "date": time.Now().UTC().Format("2006-01-02"),
			"total_conversions": conversions, "total_deploys": 0})
	})

	requestLogger := log.New(os.Stdout, "", log.LstdFlags)
	handler := chain(mux,
		requestLog(requestLogger), recovery, realIP(trusted), deadline(30*time.Second), cors(origins),
		hsts(strings.EqualFold(os.Getenv("JORV_TLS"), "true")), perAddressLimit(limiter), securityHeaders,
		requestMetrics(prometheus.DefaultRegisterer), apiKeyAuth(keys))

	srv := &http.Server{Addr: *addr, Handler: handler, ReadHeaderTimeout: 10 * time.Second, IdleTimeout: 120 * time.Second}
	done := make(chan struct{})
	go func() {
		sig := make(chan os.Signal, 1)
		signal.Notify(sig, syscall.SIGINT, syscall.SIGTERM)
		<-sig
		ctx, cancel := context.WithTimeout(context.Background(), 15*time.Second)
		defer cancel()
		srv.Shutdown(ctx)
		close(done)
	}()
	log.Printf("[server] Listening on %s", *addr)
	if err := srv.ListenAndServe(); err != http.ErrServerClosed {
		log.Fatalf("[server] Fatal: %v", err)
	}
	<-done
}
