#include "nollo/migrations.hpp"

#include <array>
#include <string_view>

namespace nollo {
namespace {

// The exact bytes of this script are checksummed: a catalogue created by it refuses to open
// once the text changes. Changes to the schema go into a new migration.
constexpr std::string_view kCreateInitialTables = R"sql(CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    path TEXT NOT NULL UNIQUE,
    added_path TEXT NOT NULL,
    parent_path TEXT,
    matcher_type TEXT,
    mime_type TEXT,
    extension TEXT,
    is_folder BOOLEAN NOT NULL,
    size INTEGER,
    hash TEXT,
    to_scan TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    FOREIGN KEY (parent_path) REFERENCES files (path) ON DELETE CASCADE
);

CREATE INDEX idx_files_path ON files (path);
CREATE INDEX idx_files_parent_path ON files (added_path);

CREATE TABLE IF NOT EXISTS tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE
);

CREATE TABLE IF NOT EXISTS file_tags (
    file_id INTEGER NOT NULL,
    tag_id INTEGER NOT NULL,
    FOREIGN KEY (file_id) REFERENCES files (id) ON DELETE CASCADE,
    FOREIGN KEY (tag_id) REFERENCES tags (id) ON DELETE CASCADE,
    PRIMARY KEY (file_id, tag_id)
);

CREATE INDEX idx_file_tags_file_id ON file_tags (file_id);
CREATE INDEX idx_file_tags_tag_id ON file_tags (tag_id);

CREATE TABLE IF NOT EXISTS web_urls (
    url TEXT NOT NULL UNIQUE,
    hash TEXT,
    html TEXT,
    created_at DATETIME,
    updated_at DATETIME
);

CREATE INDEX idx_web_urls_url ON web_urls (url);

CREATE TABLE IF NOT EXISTS api_systems (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    base_url TEXT NOT NULL UNIQUE,
    auth_type TEXT,
    auth_credentials TEXT,
    scan_frequency INTEGER,
    endpoints TEXT,
    filters TEXT,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_api_systems_base_url ON api_systems (base_url);

CREATE TABLE IF NOT EXISTS content (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    hash TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    header TEXT NOT NULL,
    source_id INTEGER NOT NULL,
    source_type TEXT NOT NULL,
    text TEXT NOT NULL,
    status TEXT NOT NULL,
    chunk_number INTEGER NOT NULL,
    metadata TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX idx_content_hash ON content (hash);
CREATE INDEX idx_content_source_id ON content (source_id);
CREATE INDEX idx_text_content_source ON content (id, source_id, source_type);

CREATE TABLE IF NOT EXISTS agents (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    group_name TEXT,
    tags TEXT,
    workflow BLOB,
    created_at DATETIME,
    updated_at DATETIME
);

CREATE TABLE IF NOT EXISTS embedding_models (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    description TEXT,
    created_at DATETIME,
    updated_at DATETIME
);

CREATE TABLE IF NOT EXISTS llm_models (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    description TEXT,
    created_at DATETIME,
    updated_at DATETIME
);

CREATE TABLE IF NOT EXISTS projects (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    embedding_model_id INTEGER,
    llm_model_id INTEGER,
    created_at DATETIME,
    updated_at DATETIME,
    FOREIGN KEY (embedding_model_id) REFERENCES embedding_models (id),
    FOREIGN KEY (llm_model_id) REFERENCES llm_models (id)
);

CREATE TABLE IF NOT EXISTS project_sources (
    project_id INTEGER NOT NULL,
    source_id INTEGER NOT NULL,
    source_type TEXT NOT NULL,
    FOREIGN KEY (project_id) REFERENCES projects (id) ON DELETE CASCADE,
    PRIMARY KEY (project_id, source_id, source_type)
);

CREATE INDEX idx_project_sources_project_id ON project_sources (project_id);

CREATE TABLE IF NOT EXISTS project_agents (
    project_id INTEGER NOT NULL,
    agent_id INTEGER NOT NULL,
    FOREIGN KEY (project_id) REFERENCES projects (id) ON DELETE CASCADE,
    FOREIGN KEY (agent_id) REFERENCES agents (id) ON DELETE CASCADE,
    PRIMARY KEY (project_id, agent_id)
);

CREATE INDEX idx_project_agents_project_id ON project_agents (project_id);
CREATE INDEX idx_project_agents_agent_id ON project_agents (agent_id);

CREATE TABLE IF NOT EXISTS chat (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL,
    parent_message_id TEXT,
    thread_id TEXT NOT NULL,
    message TEXT NOT NULL,
    citations JSON NOT NULL,
    rank_citations JSON NOT NULL,
    timestamp DATETIME DEFAULT CURRENT_TIMESTAMP,
    title TEXT,
    FOREIGN KEY (parent_message_id) REFERENCES chat (id)
);

CREATE INDEX IF NOT EXISTS chat_thread_id_index ON chat (thread_id);
)sql";

// A text is stored once per file that holds it, not once in the whole catalogue: two files
// with the same paragraph each keep (and cite) their own row, and removing one leaves the
// other's. The table is rebuilt because SQLite cannot drop a column's UNIQUE; ids and the id
// counter are kept, since the vector table is keyed by them.
constexpr std::string_view kContentUniquePerSource = R"sql(DROP INDEX idx_content_hash;
DROP INDEX idx_content_source_id;
DROP INDEX idx_text_content_source;

ALTER TABLE content RENAME TO content_before;

CREATE TABLE content (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    hash TEXT NOT NULL,
    title TEXT NOT NULL,
    header TEXT NOT NULL,
    source_id INTEGER NOT NULL,
    source_type TEXT NOT NULL,
    text TEXT NOT NULL,
    status TEXT NOT NULL,
    chunk_number INTEGER NOT NULL,
    metadata TEXT NOT NULL,
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    UNIQUE (hash, source_id, source_type)
);

INSERT INTO content (id, hash, title, header, source_id, source_type, text, status,
                     chunk_number, metadata, created_at, updated_at)
    SELECT id, hash, title, header, source_id, source_type, text, status, chunk_number,
           metadata, created_at, updated_at
    FROM content_before ORDER BY id;

DELETE FROM sqlite_sequence WHERE name = 'content';
UPDATE sqlite_sequence SET name = 'content' WHERE name = 'content_before';

DROP TABLE content_before;

CREATE INDEX idx_content_hash ON content (hash);
CREATE INDEX idx_content_source_id ON content (source_id);
CREATE INDEX idx_text_content_source ON content (id, source_id, source_type);
)sql";

// Why a file could not be extracted, kept beside its "ContentWriteFailed" status; null for
// every other status and for rows written before.
constexpr std::string_view kAddFileFailure = "ALTER TABLE files ADD COLUMN failure TEXT;\n";

// The version of the application that recorded a file's failure: a later version tries the file
// again once. Null for rows marked before, which count as older than any version.
constexpr std::string_view kAddFailureVersion =
    "ALTER TABLE files ADD COLUMN failure_version TEXT;\n";

const std::array<platform::sqlite::Migration, 4>& all() {
  static const std::array<platform::sqlite::Migration, 4> migrations = {
      platform::sqlite::Migration::make(20231221052337, "create initial tables",
                                        kCreateInitialTables),
      platform::sqlite::Migration::make(20261229000001, "content unique per source",
                                        kContentUniquePerSource),
      platform::sqlite::Migration::make(20261229000002, "add the failure of a file",
                                        kAddFileFailure),
      platform::sqlite::Migration::make(20261229000004, "add the version of a failure",
                                        kAddFailureVersion)};
  return migrations;
}

}  // namespace

std::span<const platform::sqlite::Migration> migrations() { return all(); }

}  // namespace nollo
