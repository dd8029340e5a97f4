#include "pkg/express/catalog.hpp"

namespace ostrel::express {
namespace {

constexpr std::string_view kPublicSecurity = "Public HTTPS — rate-limited, auto-restarts on failure";
constexpr std::string_view kEncryptedSecurity = "Encrypted at rest, password-protected, private network only";
constexpr std::string_view kMedium = "512 MB memory, 1 CPU core";
constexpr std::string_view kSmallShared256 = "256 MB memory, shared CPU";
constexpr std::string_view kTiny = "64 MB memory, shared CPU";
constexpr std::string_view kNodeDescription =
    "We'll deploy your Node.js app with HTTPS and auto-restart. Public access with a clean URL.";

EnvVar mask(std::string key, std::string description) {
  return {std::move(key), std::string(kPasswordMask), std::move(description)};
}

std::vector<EnvVar> nodeEnv() {
  return {{"NODE_ENV", "production", "Runtime environment"}, {"PORT", "3000", "Listening port (auto-configured)"}};
}

std::vector<Profile> build() {
  std::vector<Profile> rows;
  rows.push_back({{"postgres", "postgresql"}, "PostgreSQL", "16.4", "🐘", true, "Small", kSmallShared256,
                  "We'll set up PostgreSQL 16 with 1 GB of storage, accessible only from your private network. Your "
                  "data is encrypted at rest and backed up daily.",
                  kEncryptedSecurity, "1 GB", {"postgresql", "app", "postgres", 5432, "/main"},
                  {{"POSTGRES_DB", "main", "Default database name"},
                   {"POSTGRES_USER", "app", "Database username"},
                   mask("POSTGRES_PASSWORD", "Auto-generated secure password")}});
  rows.push_back({{"redis", "cache"}, "Redis", "7.2", "🚀", true, "Small", "128 MB memory, shared CPU",
                  "We'll spin up Redis 7.2 as a fast in-memory cache. It's accessible only from your private network "
                  "with authentication enabled.",
                  "Locked down — password-protected, private network only", "In-memory (128 MB)",
                  {"redis", "", "redis", 6379, ""},
                  {mask("REDIS_PASSWORD", "Auto-generated auth password"),
                   {"REDIS_MAXMEMORY", "128mb", "Maximum memory allocation"}}});
  rows.push_back({{"mysql", "mariadb"}, "MySQL", "8.4", "🐬", true, "Small", kSmallShared256,
                  "We'll set up MySQL 8.4 with 1 GB of storage on a private network. Encrypted at rest with automatic "
                  "backups.",
                  kEncryptedSecurity, "1 GB", {"mysql", "app", "mysql", 3306, "/main"},
                  {{"MYSQL_DATABASE", "main", "Default database name"},
                   {"MYSQL_USER", "app", "Database username"},
                   mask("MYSQL_PASSWORD", "Auto-generated secure password"),
                   mask("MYSQL_ROOT_PASSWORD", "Root password (restricted)")}});
  rows.push_back({{"mongo", "mongodb"}, "MongoDB", "7.0", "🍃", true, "Medium", kMedium,
                  "We'll deploy MongoDB 7 with 2 GB of storage on your private network. Authentication enabled, data "
                  "encrypted at rest.",
                  kEncryptedSecurity, "2 GB", {"mongodb", "app", "mongo", 27017, "/main"},
                  {{"MONGO_INITDB_DATABASE", "main", "Default database name"},
                   {"MONGO_INITDB_ROOT_USERNAME", "app", "Admin username"},
                   mask("MONGO_INITDB_ROOT_PASSWORD", "Auto-generated secure password")}});
  rows.push_back({{"rabbitmq", "message queue"}, "RabbitMQ", "3.13", "📨", true, "Medium", kMedium,
                  "We'll set up RabbitMQ 3.13 with the management UI enabled. Your queues are persistent and "
                  "accessible from your private network.",
                  "Private network only — management UI password-protected", "2 GB",
                  {"amqp", "app", "rabbitmq", 5672, ""},
                  {{"RABBITMQ_DEFAULT_USER", "app", "Management & AMQP username"},
                   mask("RABBITMQ_DEFAULT_PASS", "Auto-generated password")}});
  rows.push_back({{"prometheus"}, "Prometheus", "2.53", "🔥", true, "Medium", kMedium,
                  "We'll deploy Prometheus for metrics collection on your private network. Scrapes your other "
                  "workloads automatically.",
                  "Locked down — only your other workloads can reach it", "5 GB", {}, {}});
  rows.push_back({{"grafana"}, "Grafana", "11.1", "📊", false, "Medium", kMedium,
                  "We'll deploy Grafana with HTTPS and a public URL. Connect it to Prometheus, Loki, or any data "
                  "source.",
                  kPublicSecurity, "1 GB", {},
                  {{"GF_SECURITY_ADMIN_USER", "admin", "Admin username"},
                   mask("GF_SECURITY_ADMIN_PASSWORD", "Auto-generated admin password")}});
  rows.push_back({{"minecraft"}, "Minecraft Server", "1.21", "\u26CF\uFE0F", false, "Large",
                  "2 GB memory, 2 CPU cores",
                  "We'll set up a Minecraft Java Edition server with 2 GB of RAM. Public access on port 25565 — share "
                  "the IP with friends.",
                  kPublicSecurity, "5 GB", {},
                  {{"EULA", "true", "Accept Minecraft EULA"},
                   {"MAX_MEMORY", "2G", "JVM max heap size"},
                   {"DIFFICULTY", "normal", "Game difficulty"}}});
  rows.push_back({{"wordpress"}, "WordPress", "6.6", "📝", false, "Medium", kMedium,
                  "We'll deploy WordPress with HTTPS, a public URL, and a built-in SQLite database. Ready to blog in "
                  "seconds.",
                  kPublicSecurity, "2 GB", {},
                  {{"WORDPRESS_DB_HOST", "localhost", "Database host"},
                   {"WORDPRESS_DB_NAME", "wordpress", "Database name"}}});
  rows.push_back({{"express.js"}, "Node.js App", "Node.js 22", "🌐", false, "Medium", kMedium, kNodeDescription,
                  kPublicSecurity, "1 GB", {}, nodeEnv()});
  rows.push_back({{"node", "nodejs"}, "Node.js App", "Node.js 22", "🌐", false, "Medium", kMedium, kNodeDescription,
                  kPublicSecurity, "1 GB", {}, nodeEnv()});
  rows.push_back({{"python", "flask", "fastapi", "django"}, "Python App", "Python 3.12", "🐍", false, "Medium", kMedium,
                  "We'll deploy your Python app with HTTPS and auto-restart. Uses uvicorn for ASGI or gunicorn for "
                  "WSGI.",
                  kPublicSecurity, "1 GB", {},
                  {{"PYTHONDONTWRITEBYTECODE", "1", "Prevent .pyc files"},
                   {"PORT", "8000", "Listening port (auto-configured)"}}});
  rows.push_back({{"java", "spring"}, "Java App", "Java 21", "☕", false, "Medium", kMedium,
                  "We'll deploy your Java app with HTTPS and auto-restart. OpenJDK 21 headless JRE, optimized for "
                  "Spring Boot and Quarkus.",
                  kPublicSecurity, "1 GB", {},
                  {{"JAVA_OPTS", "-Xmx512m", "JVM options"}, {"PORT", "8080", "Listening port (auto-configured)"}}});
  rows.push_back({{"static", "portfolio", "html", "website"}, "Static Site", "Jorv Web Server", "📄", false, "Small",
                  kTiny,
                  "We'll serve your static files with HTTPS, gzip compression, and edge caching. Fast everywhere.",
                  "Public access over HTTPS — read-only, no server-side code", "500 MB", {}, {}});
  rows.push_back({{"nginx", "web server"}, "Web Server", "Jorv Web Server", "🌐", false, "Small", kTiny,
                  "We'll set up a web server with HTTPS, gzip compression, and auto-restart. Serves static files or "
                  "reverse-proxies to your apps.",
                  kPublicSecurity, "500 MB", {}, {}});
  return rows;
}

}  // namespace

std::span<const Profile> catalog() {
  static const std::vector<Profile> rows = build();
  return rows;
}

}  // namespace ostrel::express
