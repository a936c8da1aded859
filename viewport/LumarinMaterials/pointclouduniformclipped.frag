#version 120
uniform vec4 uniformColour;
uniform int highlighted;
uniform vec4 highlightColour;
varying float outside;
void main() {
    if (outside > 0.5) discard;
    gl_FragColor = highlighted != 0 ? mix(uniformColour, highlightColour, 0.5) : uniformColour;
}
