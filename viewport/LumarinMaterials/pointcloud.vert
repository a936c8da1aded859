#version 120
// Per-point colour, passed through.
uniform mat4 worldViewProj;
void main() {
    gl_Position = worldViewProj * gl_Vertex;
    gl_FrontColor = vec4(gl_Color.rgb, 1.0);
}
